#include "runtime/text/text.h"

#include <gtest/gtest.h>

#include "runtime/failure/failure.h"

namespace tapestrel {
namespace {

TEST(Text, InStrCountsCharactersFromOne) {
  EXPECT_EQ(InStr(1, "m,sky.bmp", ","), 2);
  EXPECT_EQ(InStr(1, "sky.bmp", ","), 0);
  EXPECT_EQ(InStr(1, "", ","), 0);
  EXPECT_EQ(InStr(3, "a,b,c", ","), 4);
  // Code points, not bytes: "é" is two bytes but one character.
  EXPECT_EQ(InStr(1, "\xC3\xA9,x", ","), 2);
}

TEST(Text, InStrPastThe16BitRangeOverflows) {
  std::string at_limit(32766, 'a');
  at_limit += ',';
  EXPECT_EQ(InStr(1, at_limit, ","), 32767);
  std::string beyond(32767, 'a');
  beyond += ',';
  try {
    InStr(1, beyond, ",");
    FAIL() << "no overflow";
  } catch (const Failure& f) {
    EXPECT_EQ(f.number, 6);
  }
}

TEST(Text, MidFirstCharTrimAndLCase) {
  EXPECT_EQ(Mid("m,a,b.bmp", 3), "a,b.bmp");
  EXPECT_EQ(Mid("ab", 3), "");
  EXPECT_EQ(Mid("\xC3\xA9xy", 2), "xy");
  EXPECT_EQ(FirstChar("\xC3\xA9xy"), "\xC3\xA9");
  EXPECT_EQ(FirstChar(""), "");
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(Trim("\ta\t "), "\ta\t");  // tabs stay
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(LCase("M,T"), "m,t");
}

}  // namespace
}  // namespace tapestrel
