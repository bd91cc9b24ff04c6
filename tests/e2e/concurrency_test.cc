// Sixteen runs at once on one hive, not there yet, and one wallpaper path:
// each ends normally without a report, the wallpaper is one run's whole
// bitmap, and the hive is sound and holds the settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/bmp.h"
#include "support/constants.h"
#include "support/hive.h"
#include "support/picture_files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tapestrel::test {
namespace {

constexpr int kRuns = 16;

struct Started {
  pid_t pid = -1;
  int err = -1;  // read end of its standard error
};

// Forks a headless run that waits for the gate pipe to close before it
// starts, so that all of them start together.
Started Start(const std::string& list, const std::string& config,
              const int gate[2]) {
  int err[2];
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  Started run;
  run.pid = fork();
  if (run.pid == 0) {
    close(gate[1]);
    char byte;
    while (read(gate[0], &byte, 1) > 0) {
    }
    dup2(err[1], 2);
    BecomeHeadless(config);
    execl(TAPESTREL_BINARY, TAPESTREL_BINARY, list.c_str(), nullptr);
    _exit(127);
  }
  close(err[1]);
  run.err = err[0];
  return run;
}

std::string Drain(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, n);
  close(fd);
  return text;
}

TEST(Concurrency, SixteenRunsAtOnceEndNormallyAndLeaveOneWholeBitmap) {
  TempDir dir;
  const std::string wall = dir / "wall.bmp";
  std::vector<std::string> lists, outputs;
  for (int i = 0; i < kRuns; ++i) {
    // A picture of its own for each run; half of them mirrored.
    const std::string picture = dir / ("p" + std::to_string(i) + ".png");
    WriteBytes(picture, Encode(PictureKind::kPng, Pattern(300 + i, 200 + i)));
    const std::string style = i % 2 ? "m," : "t,";
    lists.push_back(dir.Write("list" + std::to_string(i) + ".txt",
                              wall + "\r\n" + style + picture + "\r\n"));
    // What this run writes when it runs alone.
    const std::string alone = dir / ("alone" + std::to_string(i) + ".bmp");
    const std::string list =
        dir.Write("alone" + std::to_string(i) + ".txt",
                  alone + "\r\n" + style + picture + "\r\n");
    const ProcessOptions options = HeadlessRun(dir / "alone-config");
    ASSERT_EQ(RunProcess({TAPESTREL_BINARY, list}, options).exit_status, 0);
    outputs.push_back(ReadFile(alone));
  }

  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
  std::vector<Started> runs;
  for (const std::string& list : lists)
    runs.push_back(Start(list, dir / "config", gate));
  close(gate[0]);
  close(gate[1]);  // off they go
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const std::string err = Drain(runs[i].err);
    int status = 0;
    waitpid(runs[i].pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(err, "");
  }

  const std::string now = ReadFile(wall);
  int equal = 0;
  for (const std::string& output : outputs) equal += now == output;
  EXPECT_EQ(equal, 1) << "the bitmap is no run's whole output";
  EXPECT_TRUE(ReadBmp(wall).valid);

  const std::string hive = dir / "config/tapestrel/registry.sqlite";
  EXPECT_EQ(CheckHiveIntegrity(hive), "ok");
  EXPECT_EQ(ReadHiveValue(hive, kDesktopKey, "Wallpaper"), wall + '\0');
  EXPECT_EQ(ReadHiveValue(hive, kDesktopKey, "TileWallpaper"),
            std::string("1\0", 2));
  const HiveContents contents = DumpHive(hive);
  EXPECT_EQ(contents.values.size(), 2u);
}

}  // namespace
}  // namespace tapestrel::test
