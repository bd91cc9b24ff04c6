// A run killed at any moment while it saves a large mirror tile leaves the
// wallpaper either whole as it was or whole as the run made it, and no
// temporary file behind, not even once a later run has been and gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/bmp.h"
#include "support/picture_files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tapestrel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 20;

// Starts the program headless; the caller kills or reaps it.
pid_t Start(const std::string& list, const std::string& config) {
  const pid_t pid = fork();
  if (pid == 0) {
    BecomeHeadless(config);
    freopen("/dev/null", "w", stderr);
    execl(TAPESTREL_BINARY, TAPESTREL_BINARY, list.c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Polls until run `pid` holds a file open in the wallpaper's folder other
// than the wallpaper itself: its temporary file, unnamed or not, so it is
// saving. False when it ended first, or after a bound no save takes.
bool WaitUntilSaving(pid_t pid, const std::string& wall) {
  const std::string folder = fs::path(wall).parent_path().string() + "/";
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < give_up) {
    std::error_code ignored;
    for (const auto& fd : fs::directory_iterator(fds, ignored)) {
      const std::string target = fs::read_symlink(fd.path(), ignored).string();
      if (target.rfind(folder, 0) == 0 && target != wall) return true;
    }
    siginfo_t info{};
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(CrashSafety, AKilledSaveLeavesTheOldBitmapOrTheNewOneAndNoTemporaryFile) {
  TempDir dir;
  const std::string walls = dir / "walls";
  fs::create_directory(walls);
  WriteBytes(dir / "big.png", Encode(PictureKind::kPng, Pattern(3000, 2000)));
  const std::string wall = walls + "/wall.bmp";
  const std::string list =
      dir.Write("list.txt", wall + "\r\nm," + (dir / "big.png") + "\r\n");
  const std::string config = dir / "config";

  // The whole new bitmap, from a run left alone, and how long such a run
  // takes, to spread half the kills over it; the other half land while the
  // run is seen saving, however fast or slow the machine is just then.
  const Clock::time_point began = Clock::now();
  ASSERT_EQ(Reap(Start(list, config)), 0);
  const Clock::duration run = Clock::now() - began;
  const std::string whole_new = ReadFile(wall);
  const Bmp made = ReadBmp(wall);
  ASSERT_TRUE(made.valid) << made.error;
  // The tile's size, as the mirror makes it from 3000 x 2000.
  ASSERT_EQ(made.width, 5998);
  ASSERT_EQ(made.height, 3996);

  WriteBytes(wall, Encode(PictureKind::kBmp, Pattern(5, 3)));
  const std::string whole_old = ReadFile(wall);
  int found_old = 0, found_new = 0;
  for (int i = 0; i < kKills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    const pid_t pid = Start(list, config);
    if (i % 2 == 0)
      std::this_thread::sleep_for(run * (i / 2 + 1) / (kKills / 2 + 1));
    else
      EXPECT_TRUE(WaitUntilSaving(pid, wall)) << "the run never saved";
    kill(pid, SIGKILL);
    Reap(pid);
    const std::string now = ReadFile(wall);
    if (now == whole_old) {
      ++found_old;
    } else {
      ASSERT_TRUE(now == whole_new)
          << "neither bitmap whole: " << now.size() << " bytes";
      ++found_new;
      WriteBytes(wall,
                 std::vector<uint8_t>(whole_old.begin(), whole_old.end()));
    }
  }
  // Either is right after any one kill; a kill mid-save leaves the old.
  EXPECT_GT(found_old, 0);
  EXPECT_EQ(found_old + found_new, kKills);

  ASSERT_EQ(Reap(Start(list, config)), 0);
  EXPECT_EQ(FolderNames(walls), std::vector<std::string>{"wall.bmp"});
  EXPECT_TRUE(ReadFile(wall) == whole_new);
}

}  // namespace
}  // namespace tapestrel::test
