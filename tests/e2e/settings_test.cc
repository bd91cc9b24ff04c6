// The desktop settings as a whole run leaves them in the hive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/bmp.h"
#include "support/constants.h"
#include "support/hive.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_pictures.h"

namespace tapestrel::test {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakePicture({"a.png", "png", 10, 8}, dir_ / "a.png");
    list_ =
        dir_.Write("list.txt", dir_ / "wall.bmp" + "\r\nt," + dir_ / "a.png");
    hive_ = dir_ / "config/tapestrel/registry.sqlite";
  }
  ProcessResult Run() {
    return RunProcess({TAPESTREL_BINARY, list_}, HeadlessRun(dir_ / "config"));
  }
  TempDir dir_;
  std::string list_, hive_;
};

TEST_F(SettingsTest, WithoutTheDesktopKeyNothingIsRecordedAndNothingSaid) {
  CreateHive(hive_, /*with_desktop_key=*/false);
  HiveContents before = DumpHive(hive_);
  ProcessResult r = Run();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadBmp(dir_ / "wall.bmp").width, 10);
  EXPECT_EQ(DumpHive(hive_), before);
}

TEST_F(SettingsTest, OnlyTheTwoValuesChange) {
  CreateHive(hive_, /*with_desktop_key=*/true);
  PutHiveValue(hive_, kDesktopKey, "Wallpaper", 1, std::string("old.bmp\0", 8));
  PutHiveValue(hive_, kDesktopKey, "WallpaperStyle", 1, std::string("2\0", 2));
  PutHiveKey(hive_, "HKEY_CURRENT_USER\\Control Panel\\Colors");
  PutHiveValue(hive_, "HKEY_CURRENT_USER\\Control Panel\\Colors", "Wallpaper",
               1, std::string("untouched\0", 10));
  HiveContents want = DumpHive(hive_);
  want.values[{kDesktopKey, "Wallpaper"}] = {
      1, dir_ / "wall.bmp" + std::string(1, '\0')};
  want.values[{kDesktopKey, "TileWallpaper"}] = {1, std::string("1\0", 2)};

  ProcessResult r = Run();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(DumpHive(hive_), want);
  EXPECT_EQ(CheckHiveIntegrity(hive_), "ok");
}

TEST_F(SettingsTest, AHiveMadeInAnOpenFolderIsPrivate) {
  std::filesystem::create_directories(dir_ / "config/tapestrel");
  std::filesystem::permissions(dir_ / "config/tapestrel",
                               std::filesystem::perms(0755));
  ProcessResult r = Run();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(ReadHiveValue(hive_, kDesktopKey, "TileWallpaper"),
            std::string("1\0", 2));
  struct stat st {};
  ASSERT_EQ(stat(hive_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(std::filesystem::status(dir_ / "config/tapestrel").permissions(),
            std::filesystem::perms(0755));
}

}  // namespace
}  // namespace tapestrel::test
