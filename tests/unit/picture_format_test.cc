// A file's format is told by its signatures: bytes at offsets, the bytes
// between them free, and no format's file taken for another's; and the
// checks of a PNG's chunks, from memory or from the file.
#include "runtime/pictures/formats/picture_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/pictures/formats/byte_reader.h"
#include "support/child_process.h"
#include "support/hostile_pictures.h"
#include "support/loader_outcome.h"
#include "support/picture_files.h"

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

// Every chunk's checksum is the vetting's to check, the image data's too
// unless a decoder checks them as it reads the data; a zlib header RFC 1950
// forbids, or one asking for a dictionary PNG never gives, is refused
// either way. Read from the file, the vetting leaves the image data's
// checksums to the decoder.
TEST(PngVetting, ChecksAChunkChecksumAndTheZlibHeader) {
  // Larger than the reader's window, in three chunks of image data.
  const test::Pixels pixels = test::Pattern(120, 100);
  using test::PngWithBadChecksum;
  using test::PngWithZlibHeader;
  const struct {
    const char* name;
    std::vector<uint8_t> png;
    int32_t here, by_decoder;
  } cases[] = {
      {"whole", PngWithZlibHeader(pixels, 0x78, 0x01), 0, 0},
      {"header", PngWithBadChecksum(pixels, "IHDR"), 481, 481},
      {"text", PngWithBadChecksum(pixels, "tEXt"), 481, 481},
      {"first data", PngWithBadChecksum(pixels, "IDAT", 0), 481, 0},
      {"middle data", PngWithBadChecksum(pixels, "IDAT", 1), 481, 0},
      {"last data", PngWithBadChecksum(pixels, "IDAT", -1), 481, 0},
      {"end", PngWithBadChecksum(pixels, "IEND"), 481, 481},
      {"window of 64 KiB", PngWithZlibHeader(pixels, 0x88, 0x1C), 481, 481},
      {"wrong check bits", PngWithZlibHeader(pixels, 0x78, 0x02), 481, 481},
      {"a dictionary", PngWithZlibHeader(pixels, 0x78, 0x20), 481, 481},
      {"not deflate", PngWithZlibHeader(pixels, 0x77, 0x09), 481, 481},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto vet = [&](DataChecks checks) {
      std::vector<uint8_t> bytes = c.png;
      return test::FailureNumberOf(
          [&] { VetPicture(bytes.data(), bytes.size(), checks); });
    };
    EXPECT_EQ(vet(DataChecks::kHere), c.here);
    EXPECT_EQ(vet(DataChecks::kByDecoder), c.by_decoder);
    const test::Pieces file(c.png, 1000);
    EXPECT_EQ(test::FailureNumberOf(
                  [&] { VetPicture(ByteReader(file, 0, c.png.size())); }),
              c.by_decoder);
  }
}

}  // namespace
}  // namespace tapestrel
