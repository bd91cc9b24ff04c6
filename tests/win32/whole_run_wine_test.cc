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

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/every_format_cases.h"
#include "e2e/hostile_picture_cases.h"
#include "e2e/path_cases.h"
#include "e2e/whole_run.h"
#include "support/bmp.h"
#include "support/picture_files.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/test_pictures.h"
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

  void PutSetting(const std::string& name, const std::string& text) override {
    ProcessResult r =
        Wine({helpers_ + "/desktop_settings.exe", "set", name, text});
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }

  RunOutcome Run(const std::string& list_argument) override {
    return RunWhole(list_argument).outcome;
  }

  void UseCodePage(int code_page) override {
    code_page_ = code_page == 0 ? 1252 : code_page;
  }
  std::string InCodePage(const std::string& utf8) override {
    return Recode(utf8, 0, code_page_);
  }

  // The whole command line, as the program receives it.
  WineRun RunWhole(const std::string& list_argument) {
    std::string command = "\"" + WindowsPath(program_) + "\" " + list_argument;
    std::string file = scratch_.Write(
        "command" + std::to_string(++commands_) + ".txt", command);
    ProcessResult r =
        Wine(InDesktop({helpers_ + "/boxwatch.exe", WindowsPath(program_),
                        "@" + WindowsPath(file)}));
    WineRun run;
    run.outcome.signal = r.signal;
    run.outcome.reports = ParseReports(r.err);
    std::istringstream out(r.out);
    std::string line;
    while (std::getline(out, line)) {
      if (line.rfind("codepage ", 0) == 0) {
        EXPECT_EQ(line, "codepage " + std::to_string(code_page_));
      } else if (line.rfind("exit ", 0) == 0) {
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
    // No box owns a window that could hide it: each is top-most.
    for (const std::string& box : run.boxes)
      EXPECT_EQ(box.substr(0, box.find(" window=")), "buttons=OK topmost=1")
          << box;
    // Whenever the window is on screen it is where Form_Load put it.
    for (const std::string& w : run.windows) {
      if (w.find("visible=1") != std::string::npos) {
        EXPECT_EQ(w.substr(0, 23), "left=0 top=0 topmost=1 ") << w;
      }
    }
    // A run that reports in the end does so while its window is up, unless
    // it reports only while reading the list.
    if (run.outcome.exit_status == 1 && !run.boxes.empty()) {
      EXPECT_EQ(run.boxes.back(),
                "buttons=OK topmost=1 window=" + last_box_window_);
    }
    return run;
  }

  void ReportsOnlyBeforeTheWindow() { last_box_window_ = "none"; }

  // From now on the runs are made in Wine's virtual desktop `name`
  // ("NAME,WIDTHxHEIGHT"), whose desktop window is on the display.
  void UseDesktop(const std::string& name) { desktop_ = name; }
  // Holds the desktop until `file` is gone: a desktop ends with its last
  // program.
  ProcessResult HoldDesktop(const std::string& file) {
    return Wine(InDesktop(
        {helpers_ + "/desktop_settings.exe", "hold", WindowsPath(file)}));
  }

  // The wallpaper the desktop was last told to show; empty once reset.
  std::string Shown() {
    ProcessResult r = Wine({helpers_ + "/desktop_settings.exe", "shown"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::string shown = r.out.substr(0, r.out.find_first_of("\r\n"));
    EXPECT_EQ(shown.rfind("shown ", 0), 0u) << r.out;
    return shown.substr(std::min(shown.size(), size_t{6}));
  }

  std::optional<std::string> Setting(const std::string& name) override {
    ProcessResult r = Wine({helpers_ + "/desktop_settings.exe", "get", name});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::optional<std::string> data = DecodeSetting(name, r.out);
    if (!data) return data;
    // reg.exe writes in the console's code page.
    EXPECT_EQ(Recode(RegQuery(name), OemCodePage(code_page_), 0),
              Recode(*data, code_page_, 0))
        << "reg.exe sees another value";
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

  std::vector<std::string> InDesktop(std::vector<std::string> argv) const {
    if (!desktop_.empty())
      argv.insert(argv.begin(), {"explorer", "/desktop=" + desktop_});
    return argv;
  }

  ProcessResult Wine(std::vector<std::string> argv) {
    argv.insert(argv.begin(), wine_);
    ProcessOptions options;
    options.env = CodePageEnvironment(code_page_);
    options.timeout_seconds = 180;  // boxwatch gives up on a run at 120 s
    return RunProcess(argv, options);
  }

  std::string program_, helpers_;
  std::string wine_ = Env("TAPESTREL_WINE");
  std::string last_box_window_ = kShownWindow;
  std::string desktop_;
  int code_page_ = 1252;
  TempDir scratch_;
  std::atomic<int> commands_{0};  // runs may be made at once
};

class WholeRunWine : public ::testing::TestWithParam<WholeRunCase> {};

// Besides what the table says, the desktop is told to show the bitmap
// whenever one is at line 1's path after the run, the old one kept too, and
// else never told.
TEST_P(WholeRunWine, LeavesWhatTheRulesSay) {
  WineRunner runner;
  ASSERT_TRUE(runner.Ready()) << "run through script/test-wine";
  const WholeRunCase& c = GetParam();
  if (c.reports_before_window) runner.ReportsOnlyBeforeTheWindow();
  CheckWholeRun(runner, c);
  const bool bitmap_there = c.bitmap != BitmapIs::kAbsent && c.wallpaper &&
                            !c.list.empty() && *c.wallpaper == c.list[0];
  // (Wine's desktop keeps the first 255 characters of the path it shows.)
  EXPECT_EQ(runner.Shown(),
            bitmap_there
                ? runner.Setting("Wallpaper").value_or("?").substr(0, 255)
                : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeRunWine,
                         ::testing::ValuesIn(WholeRunCases()),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Paths, WholeRunWine, ::testing::ValuesIn(PathCases()),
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

// Beyond what the system's A calls take (260 characters and more, the
// terminating null making MAX_PATH; Wine's take one more): refused as too
// long. The temporary file beside it is no longer the limit (path_cases.h).
WholeRunCase RefusedAsTooLong(int length) {
  WholeRunCase c = LongBitmapPath(length);
  c.bitmap = BitmapIs::kAbsent;
  c.reports = {BadFileNumber()};
  c.exit_status = 1;
  c.old_bitmap = false;
  // No bitmap is written: the flag stays as it was.
  c.tile = c.tile_before = "1";
  return c;
}
const std::vector<WholeRunCase> kRefused = {
    RefusedAsTooLong(260), RefusedAsTooLong(261), RefusedAsTooLong(400),
    // Natively the name is whole, and written.
    Line1NamingNoFile("Utf16Line1OutsideTheCodePageKeepsTheSettings",
                      "{dir}/\xC5\x81ukasz.bmp")};
INSTANTIATE_TEST_SUITE_P(RefusedPaths, WholeRunWine,
                         ::testing::ValuesIn(kRefused), [](const auto& info) {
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
    EXPECT_EQ(run.boxes,
              std::vector<std::string>{"buttons=OK topmost=1 window=none"});
    EXPECT_TRUE(run.windows.empty());
    EXPECT_EQ(runner.Setting("Wallpaper"), std::nullopt);
    EXPECT_EQ(runner.Setting("TileWallpaper"), std::nullopt);
    EXPECT_EQ(runner.Shown(), "");
  }
}

// Lists "m,A.jpg" and "B.png" on one bitmap, both run at once, pair after
// pair (the prefix holds one registry): each pair ends with the tile of A
// and the tiling flag, or with B and its own, and neither run reports. The
// runs' starts under Wine are far apart beside the moment between a save
// and its settings, so a pair without the lock goes wrong seldom (1 to 3
// in 100, mostly as the renames over one bitmap meet and one is refused),
// where natively it does in about a quarter of them.
TEST(ConcurrencyWine, PairsAtOnceEndWithTheBitmapAndTheSettingsOfOneRun) {
  constexpr int kPairs = 40;
  WineRunner runner;
  ASSERT_TRUE(runner.Ready()) << "run through script/test-wine";
  TempDir dir;
  WriteBytes(dir / "A.jpg", Encode(PictureKind::kJpeg, Pattern(120, 90)));
  WriteBytes(dir / "B.png", Encode(PictureKind::kPng, Pattern(64, 48)));
  std::vector<std::string> mixed;
  runner.ResetSettings();
  for (int i = 0; i < kPairs; ++i) {
    const std::string pair = "pair" + std::to_string(i) + "/";
    const std::string wall = WindowsPath(dir / (pair + "wall.bmp")) + "\r\n";
    const std::string lists[] = {
        WindowsPath(dir.Write(pair + "a.txt",
                              wall + "m," + WindowsPath(dir / "A.jpg"))),
        WindowsPath(
            dir.Write(pair + "b.txt", wall + WindowsPath(dir / "B.png")))};
    RunOutcome a;
    std::thread first([&] { a = runner.Run(lists[0]); });
    const RunOutcome b = runner.Run(lists[1]);
    first.join();
    for (const RunOutcome& run : {a, b}) {
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(run.reports, std::vector<std::string>{});
    }
    const Bmp bmp = ReadBmp(dir / (pair + "wall.bmp"));
    ASSERT_TRUE(bmp.valid) << bmp.error;
    const std::string size =
        std::to_string(bmp.width) + "x" + std::to_string(bmp.height);
    const std::string got =
        size + " " + runner.Setting("TileWallpaper").value_or("(none)");
    if (got != (size == "238x176" ? "238x176 1" : "64x48 0"))
      mixed.push_back(pair + ": " + got);
    // Nothing is left by the lock, nor by the saves.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / pair))
      names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt", "wall.bmp"}));
  }
  EXPECT_TRUE(mixed.empty()) << mixed.size() << " of " << kPairs
                             << " pairs mix two runs (bitmap, flag), the "
                                "first: "
                             << mixed.front();
}

// The screen's top-left corner, where Wine's virtual desktop lies.
Bmp Screenshot(int width, int height, const std::string& file) {
  ProcessResult r = RunProcess(
      {"/usr/bin/import", "-display", Env("DISPLAY"), "-window", "root",
       "-crop", std::to_string(width) + "x" + std::to_string(height) + "+0+0",
       "+repage", "BMP3:" + file});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return ReadBmp(file);
}

// How many of the shot's pixels differ from `wallpaper` tiled from the
// corner, as the desktop lays a tiled wallpaper.
int Unlike(const Bmp& shot, const Bmp& wallpaper) {
  if (!shot.valid || !wallpaper.valid) return -1;
  int unlike = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      unlike += shot.at(x, y) !=
                wallpaper.at(x % wallpaper.width, y % wallpaper.height);
  return unlike;
}

// Wine's own desktop window, a virtual desktop on the test's display, seen
// as a user sees it: it shows the pick as the run ends, its tile tiled, and
// goes on showing it after a later run whose save failed with no bitmap.
TEST(ShownAtOnceWine, TheDesktopShowsThePickAndKeepsItAfterAFailedSave) {
  WineRunner runner;
  ASSERT_TRUE(runner.Ready()) << "run through script/test-wine";
  ASSERT_TRUE(HaveProgram("/usr/bin/import"));  // package imagemagick
  ASSERT_FALSE(Env("DISPLAY").empty());
  constexpr int kWidth = 1280, kHeight = 1024;
  runner.ResetSettings();  // the desktop shows no wallpaper
  runner.UseDesktop("tapestrel-shown," + std::to_string(kWidth) + "x" +
                    std::to_string(kHeight));
  TempDir dir;
  MakePicture({"a.png", "png", 33, 25}, dir / "a.png");
  const std::string wall = dir / "wall.bmp";
  const std::string hold = dir.Write("hold", "");
  std::thread desktop([&] { runner.HoldDesktop(hold); });
  struct EndDesktop {
    std::string hold;
    std::thread& desktop;
    ~EndDesktop() {
      std::filesystem::remove(hold);
      desktop.join();
    }
  } end{hold, desktop};
  // A run started in a desktop another program is still making would make
  // one of its own.
  const auto up_by =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(hold + ".up") &&
         std::chrono::steady_clock::now() < up_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(hold + ".up")) << "the desktop is not up";

  const std::string list = dir.Write(
      "list.txt", WindowsPath(wall) + "\r\nm," + WindowsPath(dir / "a.png"));
  RunOutcome run = runner.Run(WindowsPath(list));
  ASSERT_EQ(run.exit_status, 0);
  const Bmp tile = ReadBmp(wall);
  ASSERT_TRUE(tile.valid) << tile.error;
  EXPECT_EQ(runner.Shown(), WindowsPath(wall));
  // Painted after the run, so looked at until it is, within a bound.
  const std::string shot = dir / "shot.bmp";
  int unlike = -1;
  for (auto deadline =
           std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < deadline;) {
    unlike = Unlike(Screenshot(kWidth, kHeight, shot), tile);
    if (unlike == 0) break;
  }
  EXPECT_EQ(unlike, 0) << "pixels of the desktop that are not the tile tiled";

  const std::string missing =
      dir.Write("missing.txt", WindowsPath(dir / "none/wall.bmp") + "\r\n" +
                                   WindowsPath(dir / "a.png"));
  run = runner.Run(WindowsPath(missing));
  EXPECT_EQ(run.reports, std::vector<std::string>{PathNotFound()});
  EXPECT_EQ(runner.Setting("Wallpaper"), WindowsPath(dir / "none/wall.bmp"));
  EXPECT_EQ(runner.Shown(), WindowsPath(wall));
  EXPECT_EQ(Unlike(Screenshot(kWidth, kHeight, shot), tile), 0);
}

}  // namespace
}  // namespace tapestrel::test
