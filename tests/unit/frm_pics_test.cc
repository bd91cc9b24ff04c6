// The work window, the plain save and the mirror tile, on a recording
// backend whose twips factors may differ per axis.
#include "picture/frm_pics.h"

#include <gtest/gtest.h>

#include <cmath>

#include "run/declares.h"
#include "support/bmp.h"
#include "support/constants.h"
#include "support/recording_backend.h"
#include "support/temp_dir.h"
#include "support/test_pictures.h"

namespace tapestrel::test {
namespace {

class FrmPicsTest : public ::testing::TestWithParam<std::pair<double, double>> {
 protected:
  void SetUp() override {
    t_.ui.twips_x = GetParam().first;
    t_.ui.twips_y = GetParam().second;
    t_.ui.background = 0x336699;
    WallpaperPath = dir_ / "wall.bmp";
  }
  std::string Picture(const PictureSpec& pic) {
    MakePicture(pic, dir_ / pic.name);
    return dir_ / pic.name;
  }
  int Px(double twips, double factor) {
    return static_cast<int>(std::nearbyint(twips / factor));
  }

  TempDir dir_;
  TestRuntime t_;
  FrmPics frm_{t_.rt};
};

TEST_P(FrmPicsTest, LoadPutsTheWindowTopLeftTopMostWithEmptySurfaces) {
  frm_.Load();
  HeadlessWindow& w = *t_.ui.window;
  auto [tx, ty] = GetParam();
  EXPECT_EQ(w.geometry.left_px, 0);
  EXPECT_EQ(w.geometry.top_px, 0);
  EXPECT_EQ(w.geometry.inner_width_px, Px(10710, tx));
  EXPECT_EQ(w.geometry.inner_height_px, Px(8100, ty));
  EXPECT_TRUE(w.topmost);
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(w.frame_changes, 1);
  ASSERT_EQ(w.surfaces.size(), 2u);
  const HeadlessSurfaceState& to = *w.surfaces[0];
  const HeadlessSurfaceState& from = *w.surfaces[1];
  EXPECT_EQ(
      std::vector<int>({to.left_px, to.top_px, to.width_px, to.height_px}),
      std::vector<int>(
          {Px(1575, tx), Px(3075, ty), Px(4740, tx), Px(4590, ty)}));
  EXPECT_EQ(
      std::vector<int>(
          {from.left_px, from.top_px, from.width_px, from.height_px}),
      std::vector<int>({Px(300, tx), Px(300, ty), Px(2940, tx), Px(1740, ty)}));
  for (const Surface* s : {&frm_.picTo(), &frm_.picFrom()}) {
    EXPECT_FALSE(s->HasPicture());
    const Image& img = s->image();
    EXPECT_EQ(img.row(img.height() - 1)[0], 0x99);  // blue byte of 336699
    EXPECT_EQ(img.row(0)[2], 0x33);
  }
}

TEST_P(FrmPicsTest, MirrorPlacesTheTileBesidePicFrom) {
  frm_.Load();
  frm_.Mirror(Picture({"a.png", "png", 100, 80}));
  EXPECT_TRUE(t_.ui.messages.empty());
  Surface& from = frm_.picFrom();
  Surface& to = frm_.picTo();
  EXPECT_EQ(from.ScaleWidth(), 100);
  EXPECT_EQ(from.ScaleHeight(), 80);
  EXPECT_DOUBLE_EQ(to.Left(), from.Left() + from.Width() + 50);
  EXPECT_DOUBLE_EQ(to.Top(), from.Top());
  EXPECT_EQ(to.ScaleWidth(), 198);
  EXPECT_EQ(to.ScaleHeight(), 156);
  HeadlessWindow& w = *t_.ui.window;
  EXPECT_EQ(w.surfaces[0]->width_px, 198);
  EXPECT_EQ(w.brought_to_front, 1);
  EXPECT_EQ(ReadBmp(WallpaperPath).width, 198);
}

TEST_P(FrmPicsTest, JustSaveKeepsAPictureLargerThanTheWindowWhole) {
  frm_.Load();
  PictureSpec big{"big.png", "png", 900, 700};
  frm_.JustSave(Picture(big));
  Bmp bmp = ReadBmp(WallpaperPath);
  ASSERT_EQ(bmp.width, 900);
  ASSERT_EQ(bmp.height, 700);
  ExpectedPicture want(big, 0x336699);
  EXPECT_EQ(bmp.at(899, 699), want.at(899, 699));
  EXPECT_EQ(bmp.at(0, 0), want.at(0, 0));
  EXPECT_TRUE(frm_.picTo().AutoSize());
}

INSTANTIATE_TEST_SUITE_P(TwipsPerPixel, FrmPicsTest,
                         ::testing::Values(std::pair{15.0, 15.0},
                                           std::pair{12.0, 20.0}));

TEST(FrmPics, MirrorFailuresAreItsOwnAndKeepTheOldWallpaper) {
  TempDir dir;
  WallpaperPath = dir.Write("wall.bmp", "old bytes");
  struct Case {
    PictureSpec picture;
    std::vector<std::string> reports;
  } cases[] = {
      {{"a.png", "text", 0, 0}, {Shown(481, "Invalid picture")}},
      {{"a.bmp", "bmp", 1, 9}, {Shown(481, "Invalid picture")}},  // W = 0
      {{"a.bmp", "bmp", 9, 2}, {Shown(481, "Invalid picture")}},  // H = 0
      {{"a.bmp", "bmp", 9, 1}, {Shown(481, "Invalid picture")}},  // H = -1
  };
  for (const Case& c : cases) {
    TestRuntime t;
    FrmPics frm(t.rt);
    frm.Load();
    MakePicture(c.picture, dir / c.picture.name);
    frm.Mirror(dir / c.picture.name);  // returns normally
    EXPECT_EQ(t.ui.Texts(), c.reports)
        << c.picture.width << "x" << c.picture.height;
    EXPECT_EQ(ReadFile(WallpaperPath), "old bytes");
  }
}

TEST(FrmPics, JustSaveStopsAtItsFirstFailure) {
  TempDir dir;
  WallpaperPath = dir / "wall.bmp";
  TestRuntime t;
  FrmPics frm(t.rt);
  frm.Load();
  MakePicture({"a.png", "text", 0, 0}, dir / "a.png");
  try {
    frm.JustSave(dir / "a.png");
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.number, 481);
  }
  EXPECT_EQ(t.ui.yields, 0);  // the steps after the load did not run
  EXPECT_FALSE(std::filesystem::exists(WallpaperPath));
}

}  // namespace
}  // namespace tapestrel::test
