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

namespace tapestrel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 20;

// Starts the program headless; the caller kills or reaps it.
pid_t Start(const std::string& list, const std::string& config) {
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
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

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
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
  // takes, to spread the kills over it.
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
    std::this_thread::sleep_for(run * (i + 1) / (kKills + 1));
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
  // Either is right after any one kill; over the run both occur.
  EXPECT_GT(found_old, 0);
  EXPECT_EQ(found_old + found_new, kKills);

  ASSERT_EQ(Reap(Start(list, config)), 0);
  EXPECT_EQ(Entries(walls), std::vector<std::string>{"wall.bmp"});
  EXPECT_TRUE(ReadFile(wall) == whole_new);
}

}  // namespace
}  // namespace tapestrel::test
