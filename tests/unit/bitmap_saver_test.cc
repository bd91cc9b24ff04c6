#include "runtime/pictures/save/bitmap_saver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "runtime/failure/failure.h"
#include "runtime/files/atomic_file.h"
#include "support/bmp.h"
#include "support/child_process.h"
#include "support/constants.h"
#include "support/picture_files.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tapestrel {
namespace {

using test::FailureNumberOf;
using test::FolderNames;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

using test::Number;

uint32_t ColourAt(int32_t x, int32_t y) {
  return static_cast<uint32_t>(x * 40 + 7) << 16 |
         static_cast<uint32_t>(y * 50 + 3) << 8 |
         static_cast<uint32_t>((x * 11 + y * 17) & 0xFF);
}

// Every pixel distinct, written through the rows as a drawing would.
Image Painted(int32_t width, int32_t height) {
  Image image(width, height, 0xFFFFFF);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.row(y);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t c = ColourAt(x, y);
      row[3 * x] = static_cast<uint8_t>(c);
      row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(c >> 16);
    }
  }
  return image;
}

std::vector<std::string> Entries(const TempDir& folder) {
  return FolderNames(folder.path());
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(BitmapSaver, WritesA24BitBottomUpBitmapOfTheImage) {
  TempDir folder;
  for (int32_t width : {1, 2, 3, 4, 5, 6, 7}) {  // every row padding
    SCOPED_TRACE("width " + std::to_string(width));
    const int32_t height = 3;
    const std::string path = folder / "wall.bmp";
    SavePicture(Painted(width, height), path);

    const test::Bmp bmp = test::ReadBmp(path);
    ASSERT_TRUE(bmp.valid) << bmp.error;
    const uint32_t stride = (3 * width + 3) / 4 * 4;
    EXPECT_EQ(bmp.type, 0x4D42);
    EXPECT_EQ(bmp.file_size, 54 + stride * height);
    EXPECT_EQ(bmp.bytes_on_disk, bmp.file_size);
    EXPECT_EQ(bmp.reserved, 0u);
    EXPECT_EQ(bmp.pixel_offset, 54u);
    EXPECT_EQ(bmp.info_size, 40u);
    EXPECT_EQ(bmp.width, width);
    EXPECT_EQ(bmp.stored_height, height);  // positive: bottom-up
    EXPECT_EQ(bmp.planes, 1);
    EXPECT_EQ(bmp.bits_per_pixel, 24);
    EXPECT_EQ(bmp.compression, 0u);
    EXPECT_EQ(bmp.image_size, stride * height);
    EXPECT_EQ(bmp.x_pixels_per_metre, 2835);
    EXPECT_EQ(bmp.y_pixels_per_metre, 2835);
    EXPECT_EQ(bmp.colors_used, 0u);
    EXPECT_EQ(bmp.colors_important, 0u);
    EXPECT_TRUE(bmp.padding_zero);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        ASSERT_EQ(bmp.at(x, y), ColourAt(x, y)) << "at " << x << "," << y;
  }
}

// Large enough for many bands of rows in the file.
constexpr int32_t kLargeWidth = 1024, kLargeHeight = 700;

// Cleared after a first drawing, then drawn in two runs across the same
// rows, one mirrored, and once over both, stretched; some rows are never
// drawn. Its rows are composed only as they are read or saved.
Image Composed(Image& source) {
  Image image(kLargeWidth, kLargeHeight, 0x123456);
  StretchBlt(image.dc(), 0, 0, 300, 200, source.dc(), 0, 0, 300, 200, SRCCOPY);
  image.Fill(0x654321);
  StretchBlt(image.dc(), 10, 100, 300, 200, source.dc(), 0, 0, 300, 200,
             SRCCOPY);
  StretchBlt(image.dc(), 700, 100, 300, 200, source.dc(), 299, 0, -300, 200,
             SRCCOPY);
  StretchBlt(image.dc(), 200, 250, 600, 100, source.dc(), 0, 0, 300, 200,
             SRCCOPY);
  return image;
}

// The same pixels whether the copies are laid at once, held whole, or as
// the rows are saved or read through a device context.
TEST(BitmapSaver, AnImageComposedAsItIsSavedSavesTheSameBytes) {
  TempDir folder;
  Image source = Painted(300, 200);
  Image whole = Composed(source);
  ASSERT_NE(whole.bits(), nullptr);  // composed now, held whole
  SavePicture(whole, folder / "whole.bmp");
  const std::vector<uint8_t> expected = ReadBytes(folder / "whole.bmp");
  ASSERT_EQ(test::ReadBmp(folder / "whole.bmp").at(5, 5), 0x654321u);

  Image composed = Composed(source);
  SavePicture(composed, folder / "composed.bmp");
  EXPECT_TRUE(ReadBytes(folder / "composed.bmp") == expected);

  // Copied out through its device context: rows 50 to 449.
  Image peeked = Composed(source);
  Image part(kLargeWidth, 400, 0);
  StretchBlt(part.dc(), 0, 0, kLargeWidth, 400, peeked.dc(), 0, 50, kLargeWidth,
             400, SRCCOPY);
  SavePicture(part, folder / "part.bmp");
  const test::Bmp bmp = test::ReadBmp(folder / "part.bmp");
  const test::Bmp all = test::ReadBmp(folder / "whole.bmp");
  for (int32_t y = 0; y < 400; y += 7)
    for (int32_t x = 0; x < kLargeWidth; x += 13)
      ASSERT_EQ(bmp.at(x, y), all.at(x, y + 50)) << x << "," << y;
}

// A copy reads its source as it was at the call, whatever is drawn on the
// source afterwards and however late the copy's rows are composed.
TEST(BitmapSaver, ACopyKeepsItsSourceAsItWas) {
  TempDir folder;
  Image source = Painted(300, 200);
  Image composed = Composed(source);
  source.Fill(0x000000);
  StretchBlt(source.dc(), 0, 0, 300, 200, composed.dc(), 0, 0, 300, 200,
             SRCCOPY);
  SavePicture(composed, folder / "later.bmp");
  Image again = Painted(300, 200);
  SavePicture(Composed(again), folder / "first.bmp");
  EXPECT_TRUE(ReadBytes(folder / "later.bmp") ==
              ReadBytes(folder / "first.bmp"));
}

TEST(BitmapSaver, ReplacesAnExistingFileWholeKeepingItsMode) {
  TempDir folder;
  const std::string path = folder / "wall.bmp";
  WriteBytes(path, std::vector<uint8_t>(100000, 0x5A));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);

  SavePicture(Painted(3, 2), path);

  const test::Bmp bmp = test::ReadBmp(path);
  ASSERT_TRUE(bmp.valid) << bmp.error;
  EXPECT_EQ(bmp.bytes_on_disk, 54u + 12 * 2);
  EXPECT_EQ(bmp.at(2, 1), ColourAt(2, 1));
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"wall.bmp"});
}

TEST(BitmapSaver, TemporaryFilesOfEndedRunsAreSweptAndLiveOnesKept) {
  TempDir folder;
  const std::string path = folder / "wall.bmp";
  // A process that has ended, so its id is free.
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  const std::string dead = "wall.bmp.tmp-" + std::to_string(ended) + "-abc123";
  const std::string live =
      "wall.bmp.tmp-" + std::to_string(getppid()) + "-abc123";
  const std::string other =
      "other.bmp.tmp-" + std::to_string(ended) + "-abc123";
  for (const std::string& name : {dead, live, other})
    WriteBytes(folder / name, std::vector<uint8_t>(10, 1));

  SavePicture(Painted(3, 2), path);

  EXPECT_EQ(Entries(folder),
            (std::vector<std::string>{other, "wall.bmp", live}));
}

TEST(BitmapSaver, NewFileTakesTheUsualModeLessTheUmask) {
  TempDir folder;
  const mode_t old_mask = umask(027);
  SavePicture(Painted(2, 2), folder / "new.bmp");
  umask(old_mask);
  EXPECT_EQ(ModeOf(folder / "new.bmp"), 0640u);
}

TEST(BitmapSaver, ALinkKeepsPointingAtTheRewrittenFile) {
  TempDir folder;
  WriteBytes(folder / "real.bmp", {1, 2, 3});
  ASSERT_EQ(symlink("real.bmp", (folder / "wall.bmp").c_str()), 0);

  SavePicture(Painted(2, 2), folder / "wall.bmp");

  struct stat st {};
  ASSERT_EQ(lstat((folder / "wall.bmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(test::ReadBmp(folder / "real.bmp").valid);
  EXPECT_EQ(Entries(folder),
            (std::vector<std::string>{"real.bmp", "wall.bmp"}));
}

TEST(BitmapSaver, ALinkPlantedAfterOpeningSendsNothingElsewhere) {
  TempDir folder;
  ASSERT_EQ(mkdir((folder / "shared").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((folder / "elsewhere").c_str(), 0755), 0);
  WriteBytes(folder / "shared/wall.bmp", {1, 2, 3});
  AtomicFile file;
  file.Open(folder / "shared/wall.bmp");
  file.Write("new", 3);
  // The folder the path named is swapped for a link to another one.
  ASSERT_EQ(rename((folder / "shared").c_str(), (folder / "moved").c_str()), 0);
  ASSERT_EQ(symlink("elsewhere", (folder / "shared").c_str()), 0);
  file.Commit();
  EXPECT_EQ(ReadBytes(folder / "moved/wall.bmp"),
            (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_TRUE(std::filesystem::is_empty(folder / "elsewhere"));
}

TEST(BitmapSaver, ReadOnlyToEveryUserRootToo) {
  TempDir folder;
  const std::string wall = folder / "wall.bmp";
  WriteBytes(wall, {1, 2, 3});
  ASSERT_EQ(chmod(wall.c_str(), 0444), 0);
  EXPECT_EQ(FailureNumberOf([&] { SavePicture(Painted(2, 2), wall); }),
            Number(Err::kPermissionDenied));
  EXPECT_EQ(ReadBytes(wall), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"wall.bmp"});
}

// In a folder all may write to, with the sticky bit (as /tmp), another
// user's link is not followed, as the kernel refuses for open().
TEST(BitmapSaver, AnotherUsersLinkInASharedFolderIsRefused) {
  ASSERT_EQ(geteuid(), 0u) << "needs root, to give a link away";
  TempDir folder;
  ASSERT_EQ(mkdir((folder / "tmp").c_str(), 01777), 0);
  ASSERT_EQ(chmod((folder / "tmp").c_str(), 01777), 0);
  WriteBytes(folder / "target.bmp", {1, 2, 3});
  const std::string link = folder / "tmp/wall.bmp";
  ASSERT_EQ(symlink((folder / "target.bmp").c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  EXPECT_EQ(FailureNumberOf([&] { SavePicture(Painted(2, 2), link); }),
            Number(Err::kPermissionDenied));
  EXPECT_EQ(ReadBytes(folder / "target.bmp"), (std::vector<uint8_t>{1, 2, 3}));
  // One's own link there is followed.
  ASSERT_EQ(lchown(link.c_str(), 0, 0), 0);
  SavePicture(Painted(2, 2), link);
  EXPECT_TRUE(test::ReadBmp(folder / "target.bmp").valid);
}

// Each failure leaves the old wallpaper as it was and nothing beside it.
class FailedSave : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(wall_, old_);
    ASSERT_EQ(mkdir((folder_ / "sub").c_str(), 0755), 0);
    before_ = Entries(folder_);
  }
  void ExpectUntouched() {
    EXPECT_EQ(ReadBytes(wall_), old_);
    EXPECT_EQ(Entries(folder_), before_);
  }

  test::ReachableDir folder_;  // for the unprivileged save
  const std::string wall_ = folder_ / "wall.bmp";
  const std::vector<uint8_t> old_ = {'o', 'l', 'd'};
  std::vector<std::string> before_;
};

TEST_F(FailedSave, PathsThatCannotBeWritten) {
  const struct {
    std::string path;
    Err expected;
  } cases[] = {
      {"", Err::kPathNotFound},
      {folder_ / "missing/wall.bmp", Err::kPathNotFound},
      {folder_ / "wall.bmp/x.bmp", Err::kPathNotFound},
      {folder_ / "missing/", Err::kPathNotFound},
      {folder_ / "sub", Err::kPathFileAccess},
      {folder_ / "sub/", Err::kPathFileAccess},
      {"/dev/null", Err::kPathFileAccess},
      // Cut at the NUL this would name the old wallpaper.
      {wall_ + std::string("\0.new", 5), Err::kBadFileNameOrNumber},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FailureNumberOf([&] { SavePicture(Painted(3, 3), c.path); }),
              Number(c.expected));
    ExpectUntouched();
  }
}

TEST_F(FailedSave, AnEmptyImageWritesNothing) {
  EXPECT_EQ(FailureNumberOf([&] { SavePicture(Image(), wall_); }),
            Number(Err::kInvalidPicture));
  for (auto [width, height] : {std::pair{0, 5}, {5, 0}, {-1, 5}}) {
    EXPECT_EQ(
        FailureNumberOf([&] { SavePicture(Image(width, height, 0), wall_); }),
        Number(Err::kInvalidPicture));
  }
  ExpectUntouched();
}

TEST_F(FailedSave, AFolderWeMayNotWriteIsPermissionDenied) {
  ASSERT_EQ(chmod(folder_.path().c_str(), 0555), 0);
  // Root writes anywhere, so the save runs as an unprivileged user.
  const auto outcome = test::RunUnprivileged({folder_.path()}, [&] {
    return FailureNumberOf([&] { SavePicture(Painted(3, 3), wall_); });
  });
  ASSERT_EQ(chmod(folder_.path().c_str(), 0700), 0);
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.value, Number(Err::kPermissionDenied));
  ExpectUntouched();
}

// A file size limit fails the writes as a full disk would.
TEST_F(FailedSave, AFullDiskIsADeviceError) {
  const struct {
    const char* name;
    size_t limit;
    bool composed;  // composed as it is saved, not painted first
    bool ignore_signal;
  } cases[] = {
      {"painted", 4096, false, true},
      // No signal either: the limit is the failure of a write.
      {"composed", size_t{1} << 20, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = test::RunInChild([&] {
      if (c.ignore_signal) signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{c.limit, c.limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return -2;
      if (!c.composed) {
        return FailureNumberOf([&] { SavePicture(Painted(100, 100), wall_); });
      }
      Image source = Painted(300, 200);
      return FailureNumberOf([&] { SavePicture(Composed(source), wall_); });
    });
    ASSERT_TRUE(outcome.finished) << "ended by signal " << outcome.signal;
    EXPECT_EQ(outcome.value, Number(Err::kDeviceIo));
    ExpectUntouched();
  }
}

TEST_F(FailedSave, AnUncommittedFileIsDropped) {
  {
    AtomicFile file;
    file.Open(wall_);
    file.Write("new", 3);
  }
  ExpectUntouched();
}

}  // namespace
}  // namespace tapestrel
