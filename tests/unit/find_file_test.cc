#include <gtest/gtest.h>
#include <unistd.h>

#include "run/declares.h"
#include "support/temp_dir.h"

namespace tapestrel {
namespace {

using test::TempDir;

TEST(FileExists, AnswersAsTheWindowsLookupDoes) {
  TempDir dir;
  dir.Write("sky.bmp", "x");
  dir.Write("sub/a,b.bmp", "x");
  dir.Write("w/a[1].png", "x");
  dir.Write("w/b\\c.png", "x");
  dir.Write("w/\xC3\xA9t\xC3\xA9.gif", "x");  // "été.gif"
  std::string d = dir.path().string();
  struct Case {
    std::string name;
    bool exists;
  } cases[] = {
      {d + "/sky.bmp", true},
      {d + "/sub", true},    // a folder
      {d + "/sub/", false},  // trailing separator
      {"", false},
      {d + "/nothing.bmp", false},
      {d + "/*.bmp", true},
      {d + "/s?y.bmp", true},
      {d + "/*.png", false},
      {d + "/sub/a,b.bmp", true},
      {d + "/s*/a,b.bmp", false},  // wildcards only in the last component
      {d + "/sky.bmp\t", false},
      // Only * and ? are wildcards; [ ] and \ stand for themselves.
      {d + "/w/a[1]*.png", true},
      {d + "/w/a[1].png", true},
      {d + "/w/[ab][1].png", false},
      {d + "/w/a[0-9].png", false},
      {d + "/w/b\\*", true},
      {d + "/w/b\\?.png", true},
      {d + "/w/b?.png", false},
      {d + "/w/*[1]*", true},
      // ? is one character, two bytes in UTF-8.
      {d + "/w/?t?.gif", true},
      {d + "/w/??t??.gif", false},
      {d + "/w/*t*.gif", true},
      {d + "/w/*.gif*", true},
      {d + "/w/a*1*png", true},
      {d + "/w/a*2*", false},
      {d + "/sky.bmp" + std::string("\0junk", 5), false},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExists(c.name), c.exists) << c.name;
}

TEST(FileExists, RelativeNamesFromTheCurrentFolder) {
  TempDir dir;
  dir.Write("here.bmp", "x");
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  bool here = FileExists("here.bmp");
  bool pattern = FileExists("h*");
  bool other = FileExists("there.bmp");
  ASSERT_EQ(chdir(old), 0);
  EXPECT_TRUE(here);
  EXPECT_TRUE(pattern);
  EXPECT_FALSE(other);
}

}  // namespace
}  // namespace tapestrel
