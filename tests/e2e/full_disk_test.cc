// A nearly full disk as the wallpaper's folder: a small btrfs and a small
// ext4, each an image file of its own loop-mounted here (as root). Where the
// tile's blocks fit, it is written, even on btrfs, where a tile written
// through a mapping of the file died by SIGBUS once those blocks had been
// reserved; where they do not, a write fails: the disk-full report, the old
// bitmap whole, nothing left beside it, the settings written, no signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/whole_run.h"
#include "support/bmp.h"
#include "support/constants.h"
#include "support/hive.h"
#include "support/picture_files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_pictures.h"
#include "support/tree_snapshot.h"

namespace tapestrel::test {
namespace {

namespace fs = std::filesystem;

// The mirror tile of this picture: 2000 x 1500 pixels, 9 MB.
const PictureSpec kPicture{"a.png", "png", 1001, 752};
constexpr uint64_t kTileBytes = 54 + 2000 * 3 * 1500;

// Where `tool` is installed, searched for as a shell would (root's
// folders too), or "" when it is nowhere.
std::string Which(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string folders = std::string(path ? path : "") + ":/usr/sbin:/sbin";
  for (size_t at = 0; at <= folders.size();) {
    const size_t colon = std::min(folders.find(':', at), folders.size());
    const std::string candidate = folders.substr(at, colon - at) + "/" + tool;
    if (colon > at && access(candidate.c_str(), X_OK) == 0) return candidate;
    at = colon + 1;
  }
  return "";
}

// The programs a mounted file system needs that are not installed.
std::string Missing() {
  std::string missing;
  for (const char* tool :
       {"mkfs.btrfs", "mkfs.ext4", "losetup", "mount", "umount", "sync"})
    if (Which(tool).empty())
      missing += std::string(missing.empty() ? "" : ", ") + tool;
  return missing;
}

// Runs `argv`, its program found as Which finds it; its standard output.
std::string Run(std::vector<std::string> argv) {
  std::string said;
  for (const std::string& word : argv) said += word + " ";
  argv[0] = Which(argv[0]);
  const ProcessResult r = RunProcess(argv);
  EXPECT_EQ(r.exit_status, 0) << said << r.err;
  return r.out;
}

// A file system in an image file, on a loop device, mounted at `mount`;
// unmounted and detached when it goes, whatever the test did.
class SmallDisk {
 public:
  SmallDisk(const std::string& type, const TempDir& dir)
      : image_(dir / (type + ".img")), mount_(dir / type) {
    fs::create_directory(mount_);
    { std::ofstream(image_).flush(); }
    fs::resize_file(image_, uint64_t{256} << 20);
    if (type == "btrfs") {
      Run({"mkfs.btrfs", "-q", "-f", image_});
    } else {
      // No reserved blocks (mkfs -m 0): root, who runs this, would have
      // them, and what is free must be free.
      Run({"mkfs.ext4", "-q", "-F", "-m", "0", image_});
    }
    device_ = Run({"losetup", "--find", "--show", image_});
    while (!device_.empty() && device_.back() == '\n') device_.pop_back();
    if (device_.empty()) return;
    mounted_ = RunProcess({Which("mount"), device_, mount_}).exit_status == 0;
    EXPECT_TRUE(mounted_) << "mount " << device_ << " " << mount_;
  }
  ~SmallDisk() {
    if (mounted_) Run({"umount", mount_});
    if (!device_.empty()) Run({"losetup", "-d", device_});
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ready() const { return mounted_; }
  const std::string& path() const { return mount_; }

  // Takes what is free but `left` bytes, with blocks allocated (fallocate)
  // and never written.
  void FillLeaving(uint64_t left) {
    const uint64_t free = Free();
    ASSERT_GT(free, left);
    const int fd = open((mount_ + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fallocate(fd, 0, 0, static_cast<off_t>(free - left)), 0);
    fsync(fd);
    close(fd);
    Run({"sync", "-f", mount_});
  }
  uint64_t Free() const {
    struct statvfs st {};
    statvfs(mount_.c_str(), &st);
    return uint64_t{st.f_bavail} * st.f_frsize;
  }

 private:
  std::string image_, mount_, device_;
  bool mounted_ = false;
};

struct Fill {
  const char* name;
  const char* type;
  int64_t left;  // free bytes beside the tile's own, once filled
  bool fits;
};

void PrintTo(const Fill& fill, std::ostream* os) { *os << fill.name; }

class FullDisk : public ::testing::TestWithParam<Fill> {};

TEST_P(FullDisk, IsAWriteFailureAndKeepsTheOldBitmap) {
  ASSERT_EQ(geteuid(), 0u) << "needs root, to mount a file system";
  const std::string missing = Missing();
  ASSERT_TRUE(missing.empty())
      << "not installed: " << missing << " (script/bootstrap installs them)";
  const Fill& fill = GetParam();
  TempDir dir, config;
  SmallDisk disk(fill.type, dir);
  ASSERT_TRUE(disk.ready());
  const std::string wall = disk.path() + "/wall.bmp";
  const std::vector<uint8_t> old(5000, 0x42);
  WriteBytes(wall, old);
  MakePicture(kPicture, dir / kPicture.name);
  WriteBytes(dir / "list.txt", [&] {
    const std::string list = wall + "\r\nm," + (dir / kPicture.name) + "\r\n";
    return std::vector<uint8_t>(list.begin(), list.end());
  }());
  disk.FillLeaving(
      static_cast<uint64_t>(static_cast<int64_t>(kTileBytes) + fill.left));
  const std::vector<std::string> before = FolderNames(disk.path());

  const ProcessResult r = RunProcess({TAPESTREL_BINARY, dir / "list.txt"},
                                     HeadlessRun(config.path()));
  EXPECT_EQ(r.signal, 0);
  const std::string hive =
      (config.path() / "tapestrel/registry.sqlite").string();
  // The tile's flag only with the tile: the old bitmap keeps its own.
  EXPECT_EQ(ReadHiveValue(hive, kDesktopKey, "TileWallpaper"),
            fill.fits ? std::optional<std::string>(std::string("1\0", 2))
                      : std::nullopt);
  EXPECT_EQ(FolderNames(disk.path()), before) << "nothing left beside it";
  if (fill.fits) {
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(ParseReports(r.err), std::vector<std::string>{});
    const Bmp bmp = ReadBmp(wall);
    EXPECT_TRUE(bmp.valid) << bmp.error;
    EXPECT_EQ(bmp.width, 2000);
    EXPECT_EQ(bmp.height, 1500);
  } else {
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(ParseReports(r.err), std::vector<std::string>{DeviceIo()});
    EXPECT_TRUE(ReadBytes(wall) == old);
  }
}

INSTANTIATE_TEST_SUITE_P(
    NearlyFull, FullDisk,
    ::testing::Values(
        // Room for the tile's blocks, just: the writes take them.
        Fill{"BtrfsWithRoomForTheTile", "btrfs", 1 << 20, true},
        Fill{"Ext4WithRoomForTheTile", "ext4", 1 << 20, true},
        // A little less than the tile: a write fails near the end.
        Fill{"BtrfsShortOfTheTile", "btrfs", -(1 << 20), false},
        Fill{"Ext4ShortOfTheTile", "ext4", -(1 << 20), false},
        // Half of it.
        Fill{"BtrfsWithHalfTheTile", "btrfs", -int64_t{kTileBytes / 2}, false},
        Fill{"Ext4WithHalfTheTile", "ext4", -int64_t{kTileBytes / 2}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tapestrel::test
