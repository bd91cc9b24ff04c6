// The lock runs writing one file take turns by: one file, however its path
// is spelt, is one lock, another file's is had at once, and nothing of it
// outlasts its holder or is left in the folder.
#include "runtime/files/path_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

extern char** environ;

namespace tapestrel::test {
namespace {

namespace fs = std::filesystem;

// Held, the others wait the bound out and go on without it, all at once.
TEST(PathLock, OneFileSpeltAnyWayIsOneLockAndLeavesNothing) {
  TempDir dir;
  fs::create_directories(dir / "wall/sub");
  fs::create_directories(dir / "other");
  fs::create_directory_symlink(dir / "wall", dir / "link");
  const TreeSnapshot before = SnapshotTree(dir.path().string());
  const std::string spellings[] = {
      dir / "link/wall.bmp", dir / "wall/./wall.bmp",
      dir / "wall/sub/../wall.bmp", dir / "wall/another.bmp"};
  {
    const PathLock first(dir / "wall/wall.bmp");
    ASSERT_TRUE(first.held());
    bool held[4] = {true, true, true, true};
    bool elsewhere = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&, i] { held[i] = PathLock(spellings[i]).held(); });
    threads.emplace_back(
        [&] { elsewhere = PathLock(dir / "other/wall.bmp").held(); });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(held[i]) << spellings[i];
    EXPECT_TRUE(elsewhere);
  }
  EXPECT_TRUE(PathLock(dir / "link/wall.bmp").held());
  EXPECT_EQ(ChangedEntries(before, SnapshotTree(dir.path().string())),
            std::set<std::string>{});
}

// A holder killed outright lets it go, though a program it started, which
// may well outlive it (as the stores' helper), runs on.
TEST(PathLock, GoesWithItsHolderNotWithWhatItStarted) {
  TempDir dir;
  const std::string wall = dir / "wall.bmp";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    const PathLock lock(wall);
    pid_t sleeper = -1;
    char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("600"),
                    nullptr};
    if (lock.held() &&
        posix_spawn(&sleeper, argv[0], nullptr, nullptr, argv, environ) != 0)
      sleeper = -1;
    if (write(ready[1], &sleeper, sizeof sleeper) != sizeof sleeper) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  pid_t sleeper = -1;
  ASSERT_EQ(read(ready[0], &sleeper, sizeof sleeper), sizeof sleeper);
  close(ready[0]);
  ASSERT_GT(sleeper, 0) << "the holder had no lock, or could not start sleep";
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(kill(sleeper, 0), 0) << "what it started runs on";
  EXPECT_TRUE(PathLock(wall).held());
  kill(sleeper, SIGKILL);  // no child of ours: whoever adopted it reaps it
}

}  // namespace
}  // namespace tapestrel::test
