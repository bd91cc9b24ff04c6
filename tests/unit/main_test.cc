// Main in process: the file list, the pick and applying it, with the draw
// injected and message boxes recorded.
#include <gtest/gtest.h>

#include <cmath>

#include "run/declares.h"
#include "support/bmp.h"
#include "support/constants.h"
#include "support/hive.h"
#include "support/recording_backend.h"
#include "support/temp_dir.h"
#include "support/test_pictures.h"

namespace tapestrel::test {
namespace {

// Each test writes a list file, runs RunMain in this process and reads back what it left: the
// bitmap, the stored settings and the recorded message texts. The first line of a list names the
// file the wallpaper is saved to, the lines after it the candidates. Run comes before Texts,
// because it makes the runtime whose messages are read.
class MainTest : public ::testing::Test {
 protected:
  // Pictures whose widths tell which line was picked.
  std::string Picture(int width) {
    std::string name = "p" + std::to_string(width) + ".bmp";
    MakePicture({name, "bmp", width, 4}, dir_ / name);
    return dir_ / name;
  }
  std::string List(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    return dir_.Write("list.txt", text);
  }
  int Run(const std::string& list, float draw) {
    // A new runtime starts the recorded messages and the seed count afresh, while the folder and
    // the stored settings last for the whole test.
    t_ = std::make_unique<TestRuntime>(list, draw);
    return RunMain(*t_);
  }
  int PickedWidth() { return ReadBmp(dir_ / "wall.bmp").width; }
  std::optional<std::string> Setting(const char* name) {
    return ReadHiveValue(HivePath(), kDesktopKey, name);
  }
  std::vector<std::string> Texts() { return t_->ui.Texts(); }

  TempDir dir_;
  ScopedConfigHome config_;
  std::unique_ptr<TestRuntime> t_;
};

TEST_F(MainTest, MissingCandidatesAreDroppedAndThePickCoversTheRest) {
  std::string list =
      List({dir_ / "wall.bmp", Picture(3), dir_ / "gone.bmp", "t," + Picture(5),
            "m , " + dir_ / "gone.png", Picture(7)});
  // Three candidates are left, each with a third of the draw's range: 0.34 is just past 1/3 and
  // gives the second, 0.67 just past 2/3 and gives the third.
  struct Case {
    float draw;
    int width;
  } cases[] = {
      {0.0f, 3}, {0.34f, 5}, {0.67f, 7}, {std::nextafter(1.0f, 0.0f), 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(Run(list, c.draw), 0);
    EXPECT_EQ(PickedWidth(), c.width) << "draw " << c.draw;
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(t_->random.seeded, 1);
    // The end takes the window with it.
    EXPECT_EQ(t_->ui.windows_alive, 0);
  }
}

TEST_F(MainTest, NothingAcceptedPicksTheEmptySlot) {
  for (const auto& lines : std::vector<std::vector<std::string>>{
           {dir_ / "wall.bmp"}, {dir_ / "wall.bmp", dir_ / "gone.bmp", ""}}) {
    EXPECT_EQ(Run(List(lines), 0.9f), 1);
    // The empty picture path reaches the plain save, whose loader refuses it.
    EXPECT_EQ(Texts(), std::vector<std::string>{Shown(53, "File not found")});
    // The path is stored although the save failed, and the value read back keeps its closing NUL.
    EXPECT_EQ(Setting("Wallpaper"), dir_ / "wall.bmp" + std::string(1, '\0'));
    // No bitmap was saved: no flag describes one.
    EXPECT_EQ(Setting("TileWallpaper"), std::nullopt);
  }
}

TEST_F(MainTest, FirstLineIsKeptWhole) {
  std::string wall = dir_ / "  a,b.bmp ";
  Run(List({wall, "t," + Picture(3)}), 0);
  EXPECT_EQ(Setting("Wallpaper"), wall + std::string(1, '\0'));
  EXPECT_EQ(Setting("TileWallpaper"), std::string("1\0", 2));
  EXPECT_TRUE(Texts().empty());
  EXPECT_EQ(ReadBmp(wall).width, 3);
}

TEST_F(MainTest, PathsAfterTheFirstCommaAndFromTheCurrentFolder) {
  dir_.Write("a,b.bmp", "");
  Picture(3);
  std::string list = List({dir_ / "wall.bmp", "t, p3.bmp "});
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  // The current folder belongs to the whole process, so it is put back before the status is
  // checked.
  int status = Run(list, 0);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(PickedWidth(), 3);
}

TEST_F(MainTest, BeyondTheSixteenBitCountTheOverflowIsReported) {
  // 32,767 lines take part; the 32,768th overflows the count and never
  // takes part, even for a draw just below 1.
  std::string a = Picture(3), b = Picture(5);
  // With the target inserted there are 32,769 lines: the target, 32,767 candidates of width 3 and
  // one of width 5. Were the last one counted, this draw would pick it.
  std::vector<std::string> lines(32768, a);
  lines.insert(lines.begin(), dir_ / "wall.bmp");
  lines.back() = b;
  EXPECT_EQ(Run(List(lines), std::nextafter(1.0f, 0.0f)), 1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{Shown(6, "Overflow"),
                                               Shown(6, "Overflow")}));
  EXPECT_EQ(PickedWidth(), 3);
}

TEST_F(MainTest, ACommaPastTheSixteenBitRangeDropsTheLine) {
  std::string a = Picture(3);
  // The comma comes after 40,000 characters, past 32,767. That line is reported and dropped, and
  // the plain line after it is still picked and saved, though the status is 1.
  EXPECT_EQ(
      Run(List({dir_ / "wall.bmp", std::string(40000, 'x') + "," + a, a}), 0),
      1);
  EXPECT_EQ(Texts(), std::vector<std::string>{Shown(6, "Overflow")});
  EXPECT_EQ(PickedWidth(), 3);
}

TEST_F(MainTest, AFailingStopBoxStillEndsTheRun) {
  // Run is not used here, since the box must be set to fail before RunMain starts.
  t_ = std::make_unique<TestRuntime>(dir_ / "none.txt", 0);
  t_->ui.fail_next_messages = 1;
  EXPECT_EQ(RunMain(*t_), 2);
  EXPECT_FALSE(std::filesystem::exists(config_.config_home()));
}

}  // namespace
}  // namespace tapestrel::test
