// What a Windows user downloads: the release zip, unpacked and run under
// Wine, and the exe in it read back through Windows' own calls
// (release_probe.exe). script/test-wine builds the zip and sets
// TAPESTREL_RELEASE_BUILD (the win32-release build folder that holds it)
// besides TAPESTREL_WINE and TAPESTREL_WINE_HELPERS.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "runtime/failure/failure.h"
#include "support/bmp.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "win32/wine_support.h"

namespace tapestrel::test {
namespace {

namespace fs = std::filesystem;

constexpr char kVersion[] = TAPESTREL_VERSION;
// Line 1 of the example file list.
constexpr char kExampleWallpaper[] =
    "C:\\Users\\Public\\Pictures\\tapestrel.bmp";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& want) {
  for (const std::string& line : lines)
    if (line == want) return true;
  return false;
}

// Every line ends in CR LF, the last one too, and no LF or CR stands alone.
void ExpectCrLf(const std::string& name, const std::string& text) {
  ASSERT_FALSE(text.empty()) << name;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << name;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << name << " at byte " << i;
    } else if (text[i] == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n')
          << name << " at byte " << i;
    }
  }
}

class Release : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(wine_.empty() || helpers_.empty() || build_.empty())
        << "run through script/test-wine";
    // Named by the project's version.
    zip_ = build_ + "/tapestrel-" + kVersion + "-win32.zip";
    ASSERT_TRUE(fs::exists(zip_)) << zip_;
    // A folder with spaces on every level the user could have chosen.
    folder_ = scratch_.path() / "My Programs" / "Tapestrel release";
    Unpack(folder_);
  }

  void Unpack(const fs::path& folder) {
    fs::create_directories(folder);
    ProcessOptions in_folder;
    in_folder.cwd = folder.string();
    ProcessResult r =
        RunProcess({TAPESTREL_CMAKE, "-E", "tar", "xf", zip_}, in_folder);
    ASSERT_EQ(r.exit_status, 0) << "cannot unpack " << zip_ << ": " << r.err;
  }

  // As a user would try it: the batch file beside the program runs the
  // example list from the example folder.
  void ExpectTheExampleRunsFrom(const fs::path& folder) {
    std::string wallpaper = NativePath(kExampleWallpaper);
    ASSERT_FALSE(wallpaper.empty());
    fs::remove(wallpaper);
    ASSERT_EQ(Wine({helpers_ + "/desktop_settings.exe", "clear"}).exit_status,
              0);

    // Opened as a double-click opens it.
    ProcessResult r = Wine(
        {"start", "/wait", "/unix", (folder / "try-example.bat").string()}, 90);
    ASSERT_NE(r.exit_status, -1)
        << "did not end; a message box may be waiting: " << r.out << r.err;
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;

    EXPECT_EQ(Setting("Wallpaper"), kExampleWallpaper);
    std::optional<std::string> tile = Setting("TileWallpaper");
    Bmp bmp = ReadBmp(wallpaper);
    ASSERT_TRUE(bmp.valid) << bmp.error;
    // One of the example's three pictures: photo.jpg plain (480 x 300), the
    // mirror tile of tile.png (64 x 48), or tapestrel.ico tiled (32 x 32).
    std::string picked = std::to_string(bmp.width) + "x" +
                         std::to_string(bmp.height) +
                         " tile=" + tile.value_or("absent");
    EXPECT_TRUE(picked == "480x300 tile=0" || picked == "126x92 tile=1" ||
                picked == "32x32 tile=1")
        << picked;
    // Nothing else was written beside the example.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "example"),
                            fs::directory_iterator()),
              4);
    fs::remove(wallpaper);
  }

  std::string Exe() const { return WindowsPath(folder_ / "tapestrel.exe"); }

  ProcessResult Wine(std::vector<std::string> argv, int timeout = 120) {
    argv.insert(argv.begin(), wine_);
    ProcessOptions options;
    options.timeout_seconds = timeout;
    return RunProcess(argv, options);
  }

  std::vector<std::string> Probe(const std::string& what) {
    ProcessResult r = Wine({helpers_ + "/release_probe.exe", what, Exe()});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    return Lines(r.out);
  }

  // A desktop setting as stored: its text without the terminating null.
  std::optional<std::string> Setting(const std::string& name) {
    ProcessResult r = Wine({helpers_ + "/desktop_settings.exe", "get", name});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return DecodeSetting(name, r.out);
  }

  // Where Wine keeps a Windows path on this side.
  std::string NativePath(const std::string& windows_path) {
    ProcessResult r = Wine({"winepath.exe", "-u", windows_path});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    return lines.empty() ? "" : lines[0];
  }

  std::string wine_ = Env("TAPESTREL_WINE");
  std::string helpers_ = Env("TAPESTREL_WINE_HELPERS");
  std::string build_ = Env("TAPESTREL_RELEASE_BUILD");
  std::string zip_;
  TempDir scratch_;
  fs::path folder_;
};

TEST_F(Release, ZipHoldsTheProgramItsInstructionsAndTheExample) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder_))
    if (entry.is_regular_file())
      files.insert(entry.path().lexically_relative(folder_).generic_string());
  EXPECT_EQ(files, (std::set<std::string>{
                       "README.txt", "tapestrel.exe", "try-example.bat",
                       "example/list.txt", "example/photo.jpg",
                       "example/tile.png", "example/tapestrel.ico"}));

  for (const char* text : {"README.txt", "try-example.bat", "example/list.txt"})
    ExpectCrLf(text, ReadFile(folder_ / text));
  std::vector<std::string> list = Lines(ReadFile(folder_ / "example/list.txt"));
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0], kExampleWallpaper);

  // The instructions name this version, and explain both kinds of message
  // and every failure the runtime can report.
  std::string readme = ReadFile(folder_ / "README.txt");
  EXPECT_NE(readme.find(std::string("Version ") + kVersion + "\r\n"),
            std::string::npos);
  EXPECT_NE(readme.find("File list <what you gave>\r\nnot found!"),
            std::string::npos);
  EXPECT_NE(readme.find("Error <number> '<description>'"), std::string::npos);
  for (int e = 0; e <= static_cast<int>(Err::kInvalidPicture); ++e) {
    Failure f = MakeFailure(static_cast<Err>(e));
    std::string entry = std::to_string(f.number) + " '" + f.description + "'";
    EXPECT_NE(readme.find("  " + entry + "\r\n"), std::string::npos)
        << "README.txt does not explain " << entry;
  }
  // Plain ASCII reads the same in every ANSI code page.
  size_t odd = readme.find_first_not_of(
      "\r\n !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
      "[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~");
  EXPECT_EQ(odd, std::string::npos) << "not plain ASCII at byte " << odd;
}

// In a folder whose path has spaces.
TEST_F(Release, ExampleRunsFromItsBatchFile) {
  ExpectTheExampleRunsFrom(folder_);
}

// In a folder whose name code page 1252 lacks letters of: the list's
// argument would reach the program with question marks.
TEST_F(Release, ExampleRunsFromAFolderOutsideTheCodePage) {
  const fs::path folder =
      scratch_.path() / "\xC5\x81ukasz \xD0\x9E\xD0\xB1\xD0\xBE\xD0\xB8";
  Unpack(folder);
  ExpectTheExampleRunsFrom(folder);
}

// In a folder whose short name holds signs of the batch language: a
// command's end (&) and its escape (^), which short names may hold.
TEST_F(Release, ExampleRunsFromAFolderWithTheBatchLanguagesSigns) {
  for (const char* name : {"R&D", "a^b"}) {
    SCOPED_TRACE(name);
    const fs::path folder = scratch_.path() / name;
    Unpack(folder);
    ExpectTheExampleRunsFrom(folder);
  }
}

TEST_F(Release, ExeCarriesTheProjectVersion) {
  std::vector<std::string> facts = Probe("version");
  std::string v = kVersion;
  EXPECT_TRUE(HasLine(facts, "fixed " + v + ".0"));
  EXPECT_TRUE(HasLine(facts, "fixed-product " + v + ".0"));
  EXPECT_TRUE(HasLine(facts, "file-type app"));
  EXPECT_TRUE(HasLine(facts, "string ProductName Tapestrel"));
  EXPECT_TRUE(HasLine(facts, "string ProductVersion " + v));
  EXPECT_TRUE(HasLine(facts, "string FileVersion " + v));
  EXPECT_TRUE(HasLine(facts, "string OriginalFilename tapestrel.exe"));
  EXPECT_TRUE(HasLine(facts,
                      "string FileDescription Tapestrel: a random "
                      "picture as the desktop wallpaper"));
}

TEST_F(Release, ExeEmbedsItsManifest) {
  std::vector<std::string> facts = Probe("manifest");
  ASSERT_FALSE(facts.empty());
  EXPECT_EQ(facts[0].rfind("manifest 1 bytes=", 0), 0u) << facts[0];
  ASSERT_TRUE(HasLine(facts, "xml well-formed"))
      << (facts.size() > 1 ? facts[1] : "");
  EXPECT_TRUE(HasLine(
      facts,
      "element assemblyIdentity parent=dependentAssembly type=win32 "
      "name=Microsoft.Windows.Common-Controls version=6.0.0.0 "
      "processorArchitecture=* publicKeyToken=6595b64144ccf1df language=*"));
  EXPECT_TRUE(HasLine(facts,
                      "element requestedExecutionLevel "
                      "parent=requestedPrivileges level=asInvoker "
                      "uiAccess=false"));
  std::set<std::string> supported;
  bool per_monitor = false;
  for (const std::string& line : facts) {
    const std::string os = "element supportedOS parent=application Id=";
    if (line.rfind(os, 0) == 0) supported.insert(line.substr(os.size()));
    if (line.rfind("element dpiAwareness ", 0) == 0) per_monitor = true;
  }
  EXPECT_EQ(supported, (std::set<std::string>{
                           "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
                           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
                           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10, 11
                       }));
  // System aware, and not per monitor.
  EXPECT_TRUE(
      HasLine(facts, "element dpiAware parent=windowsSettings text=true"));
  EXPECT_FALSE(per_monitor);

  // The loader takes it, and it binds the Common Controls 6 assembly.
  EXPECT_TRUE(HasLine(facts, "activation-context ok"));
  bool controls6 = false;
  for (const std::string& line : facts) {
    if (line.rfind("comctl32 6.", 0) == 0 ||
        (line.rfind("comctl32-path ", 0) == 0 &&
         line.find("common-controls_6595b64144ccf1df_6.") != std::string::npos))
      controls6 = true;
  }
  EXPECT_TRUE(controls6) << "Common Controls 6 not bound";
}

TEST_F(Release, ExeIsSmallStrippedAndNeedsOnlySystemDlls) {
  fs::path exe = folder_ / "tapestrel.exe";
  EXPECT_LE(fs::file_size(exe), 600u * 1024) << "bytes";

  const std::string objdump = TAPESTREL_OBJDUMP;  // mingw-w64's
  ProcessResult r = RunProcess({objdump, "-p", exe.string()});
  ASSERT_EQ(r.exit_status, 0) << "needs i686-w64-mingw32-objdump, found as "
                              << objdump << ": " << r.err;
  std::vector<std::string> lines = Lines(r.out);
  // What every Windows from 7 on has in its system folder.
  const std::set<std::string> system = {
      "advapi32.dll", "comctl32.dll", "gdi32.dll",        "kernel32.dll",
      "msvcrt.dll",   "ole32.dll",    "oleaut32.dll",     "shell32.dll",
      "user32.dll",   "version.dll",  "windowscodecs.dll"};
  std::vector<std::string> imported;
  for (const std::string& line : lines) {
    size_t at = line.find("DLL Name: ");
    if (at == std::string::npos) continue;
    std::string dll = line.substr(at + 10);
    for (char& c : dll) c = static_cast<char>(std::tolower(c));
    imported.push_back(dll);
    EXPECT_TRUE(system.count(dll)) << "imports " << dll;
  }
  EXPECT_FALSE(imported.empty()) << r.out;
  auto has = [&](const std::string& flag) {
    for (const std::string& line : lines)
      if (line.find(flag) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("large address aware"));
  EXPECT_TRUE(has("symbols stripped"));

  ProcessResult sections = RunProcess({objdump, "-h", exe.string()});
  ASSERT_EQ(sections.exit_status, 0) << sections.err;
  EXPECT_EQ(sections.out.find(".debug"), std::string::npos) << "not stripped";
}

// Wine treats every program as DPI aware, so this is the twips arithmetic
// against the DPI the system reports: 10710 x 8100 twips of inner area are
// 1071 x 810 pixels at 144 DPI, and the picture still lands whole.
TEST_F(Release, WindowKeepsItsSizeInTwipsAtAHigherDpi) {
  const std::string key = "HKCU\\Control Panel\\Desktop";
  ASSERT_EQ(Setting("LogPixels"), std::nullopt) << "expects a fresh prefix";
  ASSERT_EQ(Wine({"reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                  "144", "/f"})
                .exit_status,
            0);
  struct Restore {
    std::function<void()> undo;
    ~Restore() { undo(); }
  } restore{[&] { Wine({"reg", "delete", key, "/v", "LogPixels", "/f"}); }};

  std::string list = scratch_.Write(
      "list.txt", WindowsPath(scratch_ / "wall.bmp") + "\r\n" +
                      WindowsPath(folder_ / "example" / "photo.jpg") + "\r\n");
  ProcessResult r =
      Wine({helpers_ + "/boxwatch.exe", Exe(), WindowsPath(list)});
  EXPECT_EQ(r.err, "") << "no message box";
  std::vector<std::string> lines = Lines(r.out);
  EXPECT_TRUE(HasLine(lines, "exit 0")) << r.out;
  bool shown = false;
  for (const std::string& line : lines)
    if (line.rfind("window left=0 top=0 topmost=1 visible=1 client=1071x810 ",
                   0) == 0)
      shown = true;
  EXPECT_TRUE(shown) << r.out;
  Bmp bmp = ReadBmp(scratch_ / "wall.bmp");
  ASSERT_TRUE(bmp.valid) << bmp.error;
  EXPECT_EQ(bmp.width, 480);
  EXPECT_EQ(bmp.height, 300);
}

}  // namespace
}  // namespace tapestrel::test
