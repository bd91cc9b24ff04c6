// A file's format is told by its signatures: bytes at offsets, the bytes
// between them free, and no format's file taken for another's.
#include "runtime/pictures/picture_format.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tapestrel {
namespace {

bool Matches(const Signature& signature, std::string_view file) {
  return signature.Matches(reinterpret_cast<const uint8_t*>(file.data()),
                           file.size());
}

TEST(Signature, PiecesAtOffsetsLeaveTheBytesBetweenFree) {
  constexpr Signature riff = At(0, "RIFF") + At(8, "WEBP");
  using namespace std::string_view_literals;
  struct Case {
    std::string_view file;
    bool matches;
  } cases[] = {
      {"RIFF\x24\0\0\0WEBPVP8 "sv, true},
      {"RIFF\xff\xff\xff\xffWEBP"sv, true},
      {"RIFX\x24\0\0\0WEBP"sv, false},
      {"RIFF\x24\0\0\0WEBQ"sv, false},
      {"RIFF\x24\0\0\0WEB"sv, false},  // cut short
      {""sv, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.file)));
    EXPECT_EQ(Matches(riff, c.file), c.matches);
  }
  // What a made file starts with: zeros where the signature says nothing.
  EXPECT_EQ(std::string_view(riff), "RIFF\0\0\0\0WEBP"sv);
  EXPECT_TRUE(Matches(riff, riff));
}

TEST(Signature, ALiteralIsItsBytesAtTheStartZerosIncluded) {
  constexpr Signature icon = "\0\0\1\0";
  using namespace std::string_view_literals;
  EXPECT_TRUE(Matches(icon, "\0\0\1\0\1\0"sv));
  EXPECT_FALSE(Matches(icon, "\0\0\2\0\1\0"sv));
  EXPECT_EQ(std::string_view(icon).size(), 4u);
}

// Recognition tries the rows in order; a signature that another row's file
// also matches would make the order decide.
TEST(PictureFormats, EachSignatureIsOneFormatsOnly) {
  for (const PictureFormatRow& format : PictureFormats())
    for (const Signature& signature : format.signatures)
      for (const PictureFormatRow& other : PictureFormats())
        for (const Signature& theirs : other.signatures) {
          if (&signature == &theirs) continue;
          EXPECT_FALSE(Matches(theirs, signature))
              << format.name << " file taken for " << other.name;
        }
}

}  // namespace
}  // namespace tapestrel
