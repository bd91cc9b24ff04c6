// Runs at once on one wallpaper path: sixteen on one hive, not there yet,
// each ending normally without a report, the wallpaper one run's whole
// bitmap, and the hive sound and holding the settings; and pairs of runs,
// each pair ending with the bitmap and the settings of one of its runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/files/path_lock.h"
#include "support/bmp.h"
#include "support/constants.h"
#include "support/hive.h"
#include "support/picture_files.h"
#include "support/process.h"
#include "support/session_bus.h"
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
              const int gate[2],
              const std::map<std::string, std::string>& env = {}) {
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
    for (const auto& [name, value] : env)
      setenv(name.c_str(), value.c_str(), 1);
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

namespace tapestrel::test {
namespace {

namespace fs = std::filesystem;

constexpr int kPairs = 100;

std::string WallpaperMode(const std::string& settings) {
  std::ifstream in(settings);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("WallpaperMode=", 0) == 0) return line.substr(14);
  return "(none)";
}

// A lock another holds past the bound delays a run and nothing more: it
// goes on as if alone, and says nothing of it.
TEST(Concurrency, ALockHeldPastTheBoundOnlyDelaysTheRun) {
  TempDir dir;
  WriteBytes(dir / "a.png", Encode(PictureKind::kPng, Pattern(30, 20)));
  const std::string list =
      dir.Write("list.txt", dir / "wall.bmp" + "\r\nt," + dir / "a.png");
  const PathLock held(dir / "wall.bmp");
  ASSERT_TRUE(held.held());
  const ProcessResult r =
      RunProcess({TAPESTREL_BINARY, list}, HeadlessRun(dir / "config"));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadBmp(dir / "wall.bmp").width, 30);
  EXPECT_EQ(ReadHiveValue(dir / "config/tapestrel/registry.sqlite", kDesktopKey,
                          "TileWallpaper"),
            std::string("1\0", 2));
}

// Lists "m,A.jpg" and "B.png" on one bitmap, one hive and one LXQt profile,
// a hundred such pairs at once: each pair ends with the tile of A and the
// tiling flag, in the hive and in the profile, or with B and its flag.
TEST(Concurrency, PairsAtOnceEndWithTheBitmapAndTheSettingsOfOneRun) {
  ASSERT_TRUE(HaveProgram("/usr/bin/dbus-daemon"));
  TempDir dir;
  const std::string a = dir / "A.jpg", b = dir / "B.png";
  WriteBytes(a, Encode(PictureKind::kJpeg, Pattern(120, 90)));
  WriteBytes(b, Encode(PictureKind::kPng, Pattern(64, 48)));
  // No service is started for the runs: GSettings keeps nothing in memory,
  // and the other desktops are not running. LXQt's files are written.
  SessionBus bus({{"HOME", dir / ""}});
  ASSERT_TRUE(bus.ok());
  const std::map<std::string, std::string> env = {
      {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
      {"GSETTINGS_BACKEND", "memory"}};
  const std::string profile = "config/pcmanfm-qt/lxqt/settings.conf";

  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
  std::vector<Started> runs;
  for (int i = 0; i < kPairs; ++i) {
    const std::string pair = "pair" + std::to_string(i) + "/";
    dir.Write(pair + profile, "[Desktop]\nWallpaper=/old.png\n");
    const std::string wall = dir / (pair + "wall.bmp");
    const std::string config = dir / (pair + "config");
    for (const std::string& line : {"m," + a, b}) {
      const std::string list =
          dir.Write(pair + std::to_string(runs.size() % 2) + ".txt",
                    wall + "\r\n" + line + "\r\n");
      runs.push_back(Start(list, config, gate, env));
    }
  }
  close(gate[0]);
  close(gate[1]);  // off they go
  for (Started& run : runs) {
    const std::string err = Drain(run.err);
    int status = 0;
    waitpid(run.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(err, "");
  }

  std::vector<std::string> mixed;
  for (int i = 0; i < kPairs; ++i) {
    const std::string pair = dir / ("pair" + std::to_string(i));
    const Bmp bmp = ReadBmp(pair + "/wall.bmp");
    ASSERT_TRUE(bmp.valid) << bmp.error;
    const std::string size =
        std::to_string(bmp.width) + "x" + std::to_string(bmp.height);
    const std::string got =
        size + " " +
        ReadHiveValue(pair + "/config/tapestrel/registry.sqlite", kDesktopKey,
                      "TileWallpaper")
            .value_or("(none)")
            .substr(0, 1) +
        " " + WallpaperMode(pair + "/" + profile);
    // A's tile, tiled, or B as it is, centred.
    const std::string want =
        size == "238x176" ? "238x176 1 tile" : "64x48 0 center";
    if (got != want) mixed.push_back("pair" + std::to_string(i) + ": " + got);
    // Nothing is left by the lock, nor by the saves.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(pair))
      names.insert(entry.path().filename().string());
    EXPECT_EQ(names,
              (std::set<std::string>{"0.txt", "1.txt", "config", "wall.bmp"}));
  }
  EXPECT_TRUE(mixed.empty()) << mixed.size() << " of " << kPairs
                             << " pairs mix two runs (bitmap, flag, LXQt's "
                                "mode), the first: "
                             << mixed.front();
}

}  // namespace
}  // namespace tapestrel::test
