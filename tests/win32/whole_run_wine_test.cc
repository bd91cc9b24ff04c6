// The whole-run table again, this time through tapestrel.exe under Wine:
// boxwatch.exe answers the message boxes and tells what they showed.
// script/test-wine prepares the prefix and the display and sets
// TAPESTREL_WINE (the wine command's full path), TAPESTREL_WINE_PROGRAM and
// TAPESTREL_WINE_HELPERS.
//
// The bad-input rows of tests/e2e that are not here cannot exist on Windows:
// /dev/zero, /dev/full and named pipes are no files of a Windows file system;
// the hive is the Linux build's own stand-in for the registry; a link's
// owner and the sticky bit of a shared folder are Unix rules; and a loop of
// links takes a privilege to make on Windows (its error code is a row of the
// error map's table test instead).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "e2e/every_format_cases.h"
#include "e2e/hostile_picture_cases.h"
#include "e2e/whole_run.h"
#include "support/picture_files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "win32/wine_support.h"

namespace tapestrel::test {
namespace {

// The work window once Form_Load has run, at Wine's 96 DPI:
// 10710 x 8100 twips of inner area are 714 x 540 pixels.
constexpr char kShownWindow[] =
    "left=0 top=0 topmost=1 visible=1 client=714x540 icon=program";

struct WineRun {
  RunOutcome outcome;
  std::vector<std::string> boxes;    // "buttons=... window=..." per box
  std::vector<std::string> windows;  // the work window's states in between
};

class WineRunner : public Runner {
 public:
  WineRunner()
      : program_(Env("TAPESTREL_WINE_PROGRAM")),
        helpers_(Env("TAPESTREL_WINE_HELPERS")) {}

  bool Ready() const {
    return !program_.empty() && !helpers_.empty() && !wine_.empty();
  }

  std::string ProgramPath(const std::string& native_path) override {
    return WindowsPath(native_path);
  }
  char Separator() override { return '\\'; }

  void ResetSettings() override {
    ProcessResult r = Wine({helpers_ + "/desktop_settings.exe", "clear"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }

  RunOutcome Run(const std::string& list_argument) override {
    return RunWhole(list_argument).outcome;
  }

  // The whole command line, as the program receives it.
  WineRun RunWhole(const std::string& list_argument) {
    std::string command = "\"" + WindowsPath(program_) + "\" " + list_argument;
    std::string file = scratch_.Write("command.txt", command);
    ProcessResult r = Wine({helpers_ + "/boxwatch.exe", WindowsPath(program_),
                            "@" + WindowsPath(file)});
    WineRun run;
    run.outcome.signal = r.signal;
    run.outcome.reports = ParseReports(r.err);
    std::istringstream out(r.out);
    std::string line;
    while (std::getline(out, line)) {
      if (line.rfind("exit ", 0) == 0) {
        run.outcome.exit_status = std::atoi(line.c_str() + 5);
      } else if (line.rfind("box ", 0) == 0) {
        run.boxes.push_back(line.substr(4));
      } else if (line.rfind("window ", 0) == 0) {
        run.windows.push_back(line.substr(7));
      } else {
        ADD_FAILURE() << "boxwatch: " << line;
      }
    }
    EXPECT_EQ(run.boxes.size(), run.outcome.reports.size()) << r.err;
    for (const std::string& box : run.boxes)
      EXPECT_EQ(box.substr(0, box.find(' ')), "buttons=OK") << box;
    // Whenever the window is on screen it is where Form_Load put it.
    for (const std::string& w : run.windows) {
      if (w.find("visible=1") != std::string::npos) {
        EXPECT_EQ(w.substr(0, 23), "left=0 top=0 topmost=1 ") << w;
      }
    }
    // A run that reports in the end does so while its window is up, unless
    // it reports only while reading the list.
    if (run.outcome.exit_status == 1 && !run.boxes.empty()) {
      EXPECT_EQ(run.boxes.back(), "buttons=OK window=" + last_box_window_);
    }
    return run;
  }

  void ReportsOnlyBeforeTheWindow() { last_box_window_ = "none"; }

  std::optional<std::string> Setting(const std::string& name) override {
    ProcessResult r = Wine({helpers_ + "/desktop_settings.exe", "get", name});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::optional<std::string> data = DecodeSetting(name, r.out);
    if (!data) return data;
    EXPECT_EQ(RegQuery(name), *data) << "reg.exe sees another value";
    return data;
  }

 private:
  // The value's text as Wine's own reg.exe shows it.
  std::string RegQuery(const std::string& name) {
    ProcessResult r =
        Wine({"reg", "query", "HKCU\\Control Panel\\Desktop", "/v", name});
    const std::string type = "    REG_SZ    ";
    size_t at = r.out.find(type);
    if (at == std::string::npos) return "(no REG_SZ line) " + r.out;
    size_t end = r.out.find_first_of("\r\n", at);
    return r.out.substr(at + type.size(), end - at - type.size());
  }

  ProcessResult Wine(std::vector<std::string> argv) {
    argv.insert(argv.begin(), wine_);
    ProcessOptions options;
    options.timeout_seconds = 180;  // boxwatch gives up on a run at 120 s
    return RunProcess(argv, options);
  }

  std::string program_, helpers_;
  std::string wine_ = Env("TAPESTREL_WINE");
  std::string last_box_window_ = kShownWindow;
  TempDir scratch_;
};

class WholeRunWine : public ::testing::TestWithParam<WholeRunCase> {};

TEST_P(WholeRunWine, LeavesWhatTheRulesSay) {
  WineRunner runner;
  ASSERT_TRUE(runner.Ready()) << "run through script/test-wine";
  if (GetParam().reports_before_window) runner.ReportsOnlyBeforeTheWindow();
  CheckWholeRun(runner, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeRunWine,
                         ::testing::ValuesIn(WholeRunCases()),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(HostilePictures, WholeRunWine,
                         ::testing::ValuesIn(HostilePictureCases()),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(EveryFormat, WholeRunWine,
                         ::testing::ValuesIn(EveryFormatCases()),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// A tile within the image bound (2,147,304,560 bytes) for which Wine's
// 32-bit address space has no block (it has about 1.97 GB): out of memory,
// the old wallpaper kept. The Linux build holds it.
const std::vector<WholeRunCase> kBeyondTheAddressSpace = {
    Refused("MirrorTileBeyondTheAddressSpace",
            {"a.gif", "gif-screen", 15000, 11932},
            {"{dir}/wall.bmp", "m,{dir}/a.gif"}, "1", OutOfMemory()),
};
INSTANTIATE_TEST_SUITE_P(AddressSpace, WholeRunWine,
                         ::testing::ValuesIn(kBeyondTheAddressSpace),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// A large picture's mirror tile needs more than the 2 GB a 32-bit program
// gets by default.
TEST(WindowsProgram, IsLargeAddressAware) {
  const std::string program = Env("TAPESTREL_WINE_PROGRAM");
  ASSERT_FALSE(program.empty()) << "run through script/test-wine";
  const std::vector<uint8_t> exe = ReadBytes(program);
  ASSERT_GT(exe.size(), 0x40u);
  const size_t pe = exe[0x3C] | exe[0x3D] << 8 | exe[0x3E] << 16;
  ASSERT_LT(pe + 24, exe.size());
  ASSERT_EQ(std::string(exe.begin() + pe, exe.begin() + pe + 4),
            std::string("PE\0\0", 4));
  const unsigned characteristics = exe[pe + 22] | exe[pe + 23] << 8;
  EXPECT_TRUE(characteristics & 0x0020) << std::hex << characteristics;
}

TEST(MissingFileListWine, OneStopBoxNoWindowAndNoSettings) {
  WineRunner runner;
  ASSERT_TRUE(runner.Ready()) << "run through script/test-wine";
  TempDir dir;
  std::string list = runner.ProgramPath(dir / "list.txt");
  std::string spaced = runner.ProgramPath(dir / "no such.txt");
  // The argument text reaches the message unchanged, quotes and all.
  for (const std::string& argument :
       {std::string(), "\"" + list + "\"", spaced, list + "  "}) {
    runner.ResetSettings();
    WineRun run = runner.RunWhole(argument);
    EXPECT_EQ(run.outcome.exit_status, 2) << argument;
    EXPECT_EQ(run.outcome.reports,
              std::vector<std::string>{"[error] File list " + argument +
                                       "\r\nnot found!"});
    EXPECT_EQ(run.boxes, std::vector<std::string>{"buttons=OK window=none"});
    EXPECT_TRUE(run.windows.empty());
    EXPECT_EQ(runner.Setting("Wallpaper"), std::nullopt);
    EXPECT_EQ(runner.Setting("TileWallpaper"), std::nullopt);
  }
}

}  // namespace
}  // namespace tapestrel::test
