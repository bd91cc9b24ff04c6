// Whole runs in a private desktop session: the wallpaper reaches the
// desktops' own settings stores, read back with their own tools.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "support/child_process.h"
#include "support/constants.h"
#include "support/hive.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/test_pictures.h"

namespace tapestrel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGsettings = "/usr/bin/gsettings";
constexpr const char* kXfconfQuery = "/usr/bin/xfconf-query";
constexpr const char* kNode = "/usr/bin/node";
constexpr const char* kWorkspace0 =
    "/backdrop/screen0/monitorVirtual-1/workspace0";
constexpr const char* kWorkspace1 =
    "/backdrop/screen0/monitorVirtual-1/workspace1";

// Every file under a folder, relative to it.
std::set<std::string> FilesUnder(const fs::path& root) {
  std::set<std::string> files;
  if (!fs::exists(root)) return files;
  for (auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory())
      files.insert(fs::relative(entry.path(), root).string());
  return files;
}

// xfconfd as the session bus would start it, from its service file.
std::string XfconfdPath() {
  std::ifstream service("/usr/share/dbus-1/services/org.xfce.Xfconf.service");
  std::string line;
  while (std::getline(service, line))
    if (line.rfind("Exec=", 0) == 0) return line.substr(5);
  return "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";
}

// One user's session: home, config, runtime folder, a work folder with a
// picture and a file list, and the environment a run gets.
class DesktopSession : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"home", "config", "runtime", "work"})
      fs::create_directories(dir_ / folder);
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    MakePicture({"a.png", "png", 10, 8}, dir_ / "work/a.png");
    env_ = {{"HOME", dir_ / "home"},
            {"XDG_CONFIG_HOME", dir_ / "config"},
            {"XDG_RUNTIME_DIR", dir_ / "runtime"},
            {"XDG_CACHE_HOME", dir_ / "home/.cache"}};
    unset_ = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
              "GSETTINGS_BACKEND", "GSETTINGS_SCHEMA_DIR"};
  }

  void StartBus(const BusOptions& options = {}) {
    bus_ = std::make_unique<SessionBus>(env_, options);
    ASSERT_TRUE(bus_->ok());
    env_["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
  }

  ProcessResult Run(const std::string& list,
                    const std::vector<std::pair<int, rlim_t>>& limits = {}) {
    dir_.Write("work/list.txt", list);
    ProcessOptions options;
    options.cwd = dir_ / "work";
    options.env = env_;
    options.unset_env = unset_;
    options.unprivileged = unprivileged_;
    options.limits = limits;
    return RunProcess({unprivileged_ ? CopyForUnprivileged(TAPESTREL_BINARY)
                                     : TAPESTREL_BINARY,
                       "list.txt"},
                      options);
  }
  // The session, the bus and the runs become the unprivileged child's.
  void BecomeUnprivileged() {
    RequireReachable(dir_.path());
    const UserIds as = UnprivilegedChild().ids;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
      EXPECT_EQ(lchown(entry.path().c_str(), as.uid, as.gid), 0);
    EXPECT_EQ(chown(dir_.path().c_str(), as.uid, as.gid), 0);
    unprivileged_ = true;
  }

  std::string Tool(const std::vector<std::string>& argv) {
    ProcessOptions options = HeadlessRun("");
    options.env = env_;
    ProcessResult r = RunProcess(argv, options);
    EXPECT_EQ(r.err, "") << argv[0];
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
  std::string Gsettings(const std::string& schema, const std::string& key) {
    return Tool({kGsettings, "get", schema, key});
  }
  std::string Xfconf(const std::string& property) {
    return Tool({kXfconfQuery, "-c", "xfce4-desktop", "-p", property});
  }
  void MakeXfconf(const std::string& property, const char* type,
                  const std::string& value) {
    Tool({kXfconfQuery, "-c", "xfce4-desktop", "-p", property, "-n", "-t", type,
          "-s", value});
  }
  void StartXfconfd() {
    ASSERT_TRUE(HaveProgram(XfconfdPath()) && HaveProgram(kXfconfQuery));
    bus_->Start({XfconfdPath()});
    ASSERT_TRUE(bus_->WaitForOwner("org.xfce.Xfconf"));
  }

  // plasmashell's stand-in, keeping the last script it was given.
  void StartPlasma(bool answers = true) {
    std::vector<std::string> argv = {TAPESTREL_PLASMA_STAND_IN, PlasmaRecord()};
    if (!answers) argv.push_back("--silent");
    bus_->Start(argv);
    ASSERT_TRUE(bus_->WaitForOwner("org.kde.plasmashell"));
  }
  std::string PlasmaRecord() { return dir_ / "plasma-script.js"; }
  // The recorded script run against two desktops as Plasma's scripting
  // gives them: each desktop's plugin and the settings it was left with.
  std::string PlasmaDesktops() {
    if (!HaveProgram(kNode)) return "";
    dir_.Write("harness.js", R"js(
const made = [];
function desktops() {
  for (let i = 0; i < 2; i++)
    made.push({wallpaperPlugin: "org.kde.color", currentConfigGroup: [],
               config: {}, writeConfig(key, value) {
                 this.config[this.currentConfigGroup.concat(key).join("/")] = String(value);
               }});
  return made.slice();
}
eval(require("fs").readFileSync(process.argv[2], "utf8"));
for (const d of made)
  console.log([d.wallpaperPlugin].concat(
      Object.entries(d.config).map(([k, v]) => k + "=" + v)).join(" "));
)js");
    return Tool({kNode, dir_ / "harness.js", PlasmaRecord()});
  }

  std::string Wall() { return dir_ / "work/wall.bmp"; }
  std::string WallUri() { return "file://" + Wall(); }
  std::string Hive() { return dir_ / "config/tapestrel/registry.sqlite"; }

  ReachableDir dir_;  // for the unprivileged runs
  std::map<std::string, std::string> env_;
  std::vector<std::string> unset_;
  std::unique_ptr<SessionBus> bus_;
  bool unprivileged_ = false;
};

struct StyleCase {
  const char* name;
  const char* line;   // the candidate line
  const char* gnome;  // picture-options
  int xfce;           // image-style
  const char* tile;   // TileWallpaper
};

// What a style is in the other desktops' terms.
const char* PlasmaFill(const StyleCase& style) {
  return *style.tile == '1' ? "3" : "6";
}
const char* PcmanfmMode(const StyleCase& style) {
  return *style.tile == '1' ? "tile" : "center";
}

const StyleCase kStyles[] = {
    {"Tiled", "t,a.png", "'wallpaper'", 2, "1"},
    {"Mirror", "m,a.png", "'wallpaper'", 2, "1"},
    {"Plain", "a.png", "'centered'", 1, "0"},
    {"OtherLetter", "x,a.png", "'centered'", 1, "0"},
};

class GSettingsStyles : public DesktopSession,
                        public ::testing::WithParamInterface<StyleCase> {};

// The keyfile backend keeps everything in one file of the private config
// folder; every schema Debian ships is written where it is installed.
TEST_P(GSettingsStyles, EveryInstalledSchemaNamesTheBitmapAndItsStyle) {
  ASSERT_TRUE(HaveProgram(kGsettings));
  env_["GSETTINGS_BACKEND"] = "keyfile";
  StartBus();
  // A relative line 1 is stored in the hive as written, and made absolute
  // for the desktop.
  ProcessResult r = Run(std::string("wall.bmp\n") + GetParam().line + "\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  const std::string uri = "'" + WallUri() + "'";
  const std::string style = GetParam().gnome;
  EXPECT_EQ(Gsettings("org.gnome.desktop.background", "picture-uri"), uri);
  EXPECT_EQ(Gsettings("org.gnome.desktop.background", "picture-uri-dark"), uri);
  EXPECT_EQ(Gsettings("org.gnome.desktop.background", "picture-options"),
            style);
  EXPECT_EQ(Gsettings("org.cinnamon.desktop.background", "picture-uri"), uri);
  EXPECT_EQ(Gsettings("org.cinnamon.desktop.background", "picture-options"),
            style);
  EXPECT_EQ(Gsettings("org.mate.background", "picture-filename"),
            "'" + Wall() + "'");
  EXPECT_EQ(Gsettings("org.mate.background", "picture-options"), style);
  EXPECT_EQ(ReadHiveValue(Hive(), kDesktopKey, "Wallpaper"),
            std::string("wall.bmp\0", 9));
  EXPECT_EQ(ReadHiveValue(Hive(), kDesktopKey, "TileWallpaper"),
            std::string(GetParam().tile) + '\0');
}

INSTANTIATE_TEST_SUITE_P(Styles, GSettingsStyles, ::testing::ValuesIn(kStyles),
                         [](const auto& info) { return info.param.name; });

// A path with spaces and a comma: the URI is escaped, the plain path not.
TEST_F(DesktopSession, UrisAreEscapedAndPlainPathsKeptAsTheyAre) {
  ASSERT_TRUE(HaveProgram(kGsettings));
  env_["GSETTINGS_BACKEND"] = "keyfile";
  StartBus();
  std::string wall = dir_ / "work/my wall, 2.bmp";
  ProcessResult r = Run(wall + "\nt,a.png\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Gsettings("org.gnome.desktop.background", "picture-uri"),
            "'file://" + (dir_ / "work/my%20wall,%202.bmp") + "'");
  EXPECT_EQ(Gsettings("org.mate.background", "picture-filename"),
            "'" + wall + "'");
}

// A systemd user session names no address: its bus is the socket in the
// runtime folder.
TEST_F(DesktopSession, TheBusInTheRuntimeFolderIsFound) {
  ASSERT_TRUE(HaveProgram(kGsettings));
  env_["GSETTINGS_BACKEND"] = "keyfile";
  SessionBus bus(env_, {.listen = "unix:path=" + (dir_ / "runtime/bus")});
  ASSERT_TRUE(bus.ok());
  ProcessResult r = Run("wall.bmp\nt,a.png\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Gsettings("org.mate.background", "picture-filename"),
            "'" + Wall() + "'");
}

// Keys of text cannot hold a path that is not UTF-8: only the escaped URIs
// are written, MATE and Xfce keep their picture and style, nothing is said.
TEST_F(DesktopSession, APathThatIsNotUtf8ReachesOnlyTheUriKeys) {
  ASSERT_TRUE(HaveProgram(kGsettings));
  env_["GSETTINGS_BACKEND"] = "keyfile";
  StartBus();
  StartXfconfd();
  const std::string w0 = kWorkspace0;
  MakeXfconf(w0 + "/last-image", "string", "/old.png");
  MakeXfconf(w0 + "/image-style", "int", "5");
  const std::string mate_picture =
      Gsettings("org.mate.background", "picture-filename");
  const std::string mate_style =
      Gsettings("org.mate.background", "picture-options");
  ProcessResult r = Run("caf\xe9.bmp\nt,a.png\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Gsettings("org.gnome.desktop.background", "picture-uri"),
            "'file://" + (dir_ / "work/caf%E9.bmp") + "'");
  EXPECT_EQ(Gsettings("org.gnome.desktop.background", "picture-options"),
            "'wallpaper'");
  EXPECT_EQ(Gsettings("org.mate.background", "picture-filename"), mate_picture);
  EXPECT_EQ(Gsettings("org.mate.background", "picture-options"), mate_style);
  EXPECT_EQ(Xfconf(w0 + "/last-image"), "/old.png");
  EXPECT_EQ(Xfconf(w0 + "/image-style"), "5");
}

// The store GNOME really uses: dconf, through the service the bus starts.
TEST_F(DesktopSession, DconfHoldsTheWallpaperWhenTheRunHasEnded) {
  ASSERT_TRUE(HaveProgram(kGsettings));
  StartBus();
  ProcessResult r = Run("wall.bmp\nt,a.png\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Gsettings("org.gnome.desktop.background", "picture-uri"),
            "'" + WallUri() + "'");
  EXPECT_EQ(Gsettings("org.gnome.desktop.background", "picture-options"),
            "'wallpaper'");
  EXPECT_TRUE(fs::exists(dir_ / "config/dconf/user"));
}

class XfconfStyles : public DesktopSession,
                     public ::testing::WithParamInterface<StyleCase> {};

// Only what xfdesktop made is written: an image-style that is not there
// stays absent, other properties stay as they were.
TEST_P(XfconfStyles, EveryWorkspaceShowsTheBitmap) {
  env_["GSETTINGS_BACKEND"] = "memory";
  StartBus();
  StartXfconfd();
  const std::string w0 = kWorkspace0, w1 = kWorkspace1;
  MakeXfconf(w0 + "/last-image", "string", "/old/one.png");
  MakeXfconf(w0 + "/image-style", "int", "5");
  MakeXfconf(w0 + "/color-style", "int", "0");
  MakeXfconf(w1 + "/last-image", "string", "/old/two.png");
  ProcessResult r = Run(std::string("wall.bmp\n") + GetParam().line + "\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Xfconf(w0 + "/last-image"), Wall());
  EXPECT_EQ(Xfconf(w1 + "/last-image"), Wall());
  EXPECT_EQ(Xfconf(w0 + "/image-style"), std::to_string(GetParam().xfce));
  EXPECT_EQ(Xfconf(w0 + "/color-style"), "0");
  EXPECT_EQ(Tool({kXfconfQuery, "-c", "xfce4-desktop", "-l"}),
            w0 + "/color-style\n" + w0 + "/image-style\n" + w0 +
                "/last-image\n" + w1 + "/last-image");
}

INSTANTIATE_TEST_SUITE_P(Styles, XfconfStyles, ::testing::ValuesIn(kStyles),
                         [](const auto& info) { return info.param.name; });

// xfconfd can be started by the bus, but a desktop that is not running is
// not started by a run.
TEST_F(DesktopSession, XfconfThatIsNotRunningIsNotStarted) {
  env_["GSETTINGS_BACKEND"] = "memory";
  StartBus();
  ProcessResult r = Run("wall.bmp\nt,a.png\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(bus_->HasOwner("org.xfce.Xfconf"));
  EXPECT_EQ(FilesUnder(dir_ / "config"),
            std::set<std::string>{"tapestrel/registry.sqlite"});
}

class PlasmaStyles : public DesktopSession,
                     public ::testing::WithParamInterface<StyleCase> {};

TEST_P(PlasmaStyles, EveryDesktopShowsTheBitmapInItsStyle) {
  env_["GSETTINGS_BACKEND"] = "memory";
  StartBus();
  StartPlasma();
  ProcessResult r = Run(std::string("wall.bmp\n") + GetParam().line + "\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  const std::string desktop =
      "org.kde.image Wallpaper/org.kde.image/General/Image=" + WallUri() +
      " Wallpaper/org.kde.image/General/FillMode=" + PlasmaFill(GetParam());
  EXPECT_EQ(PlasmaDesktops(), desktop + "\n" + desktop);
}

INSTANTIATE_TEST_SUITE_P(Styles, PlasmaStyles, ::testing::ValuesIn(kStyles),
                         [](const auto& info) { return info.param.name; });

// The bus could start plasmashell from a service file, but a run starts no
// desktop.
TEST_F(DesktopSession, PlasmaThatIsNotRunningIsNotStarted) {
  env_["GSETTINGS_BACKEND"] = "memory";
  dir_.Write("home/.local/share/dbus-1/services/org.kde.plasmashell.service",
             "[D-BUS Service]\nName=org.kde.plasmashell\nExec=" +
                 std::string(TAPESTREL_PLASMA_STAND_IN) + " " + PlasmaRecord() +
                 "\n");
  StartBus();
  ProcessResult r = Run("wall.bmp\nt,a.png\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(bus_->HasOwner("org.kde.plasmashell"));
  EXPECT_FALSE(fs::exists(PlasmaRecord()));
}

// A plasmashell that takes the call and never answers costs the run its
// bound, and the stores after it are still written.
TEST_F(DesktopSession, APlasmaThatNeverAnswersDoesNotHoldTheRun) {
  env_["GSETTINGS_BACKEND"] = "memory";
  dir_.Write("config/pcmanfm-qt/lxqt/settings.conf", "[Desktop]\n");
  StartBus();
  StartPlasma(/*answers=*/false);
  ProcessResult r = Run("wall.bmp\nt,a.png\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(PlasmaRecord()));
  EXPECT_EQ(ReadFile(dir_ / "config/pcmanfm-qt/lxqt/settings.conf"),
            "[Desktop]\nWallpaper=\"" + Wall() + "\"\nWallpaperMode=tile\n");
}

class PcmanfmStyles : public DesktopSession,
                      public ::testing::WithParamInterface<StyleCase> {};

// Each profile's own settings are changed where they are, every other line
// kept; a profile without them, and other files, are left alone. The path
// holds what each format must quote: a comma and space for Qt, which would
// read a list, and a letter beyond ASCII.
TEST_P(PcmanfmStyles, EveryProfileNamesTheBitmapAndItsStyle) {
  env_["GSETTINGS_BACKEND"] = "memory";
  const std::string qt = "config/pcmanfm-qt/lxqt/settings.conf";
  const std::string lxde = "config/pcmanfm/LXDE/desktop-items-0.conf";
  const std::string lxde_main = "config/pcmanfm/LXDE/pcmanfm.conf";
  dir_.Write(qt,
             "[Behavior]\nBookmarkOpenMethod=current_tab\n\n"
             "[Desktop]\nBgColor=#000000\nWallpaper=/usr/share/old.png\n"
             "WallpaperMode=stretch\nLastSlide=\n\n"
             "[System]\nTerminal=qterminal\n");
  dir_.Write(lxde,
             "[*]\nwallpaper_mode=crop\nwallpaper_common=0\n"
             "wallpapers_configured=2\nwallpaper0=/old/zero.png\n"
             "wallpaper1=/old/one.png\ndesktop_bg=#000000\n\n"
             "[fm]\nwallpaper=/not/this/group.png\n");
  dir_.Write(lxde_main, "[config]\nwallpaper=/not/this/file.png\n");
  fs::create_directories(dir_ / "config/pcmanfm-qt/default");
  fs::permissions(dir_ / qt, fs::perms::owner_read | fs::perms::owner_write);
  StartBus();
  ProcessResult r =
      Run(std::string("my wall, caf\u00e9e.bmp\n") + GetParam().line + "\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  const std::string folder = dir_ / "work/";
  const std::string mode = PcmanfmMode(GetParam());
  // Qt's escape for a letter is read greedily, so the hex digit after one
  // is escaped too.
  EXPECT_EQ(ReadFile(dir_ / qt),
            "[Behavior]\nBookmarkOpenMethod=current_tab\n\n"
            "[Desktop]\nBgColor=#000000\nWallpaper=\"" +
                folder + "my wall, caf\\x00e9\\x0065.bmp\"\nWallpaperMode=" +
                mode + "\nLastSlide=\n\n[System]\nTerminal=qterminal\n");
  const std::string wall = folder + "my wall, caf\u00e9e.bmp";
  EXPECT_EQ(
      ReadFile(dir_ / lxde),
      "[*]\nwallpaper_mode=" + mode +
          "\nwallpaper_common=0\nwallpapers_configured=2\nwallpaper0=" + wall +
          "\nwallpaper1=" + wall + "\ndesktop_bg=#000000\nwallpaper=" + wall +
          "\n\n[fm]\nwallpaper=/not/this/group.png\n");
  EXPECT_EQ(ReadFile(dir_ / lxde_main),
            "[config]\nwallpaper=/not/this/file.png\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "config/pcmanfm-qt/default"));
  EXPECT_EQ(fs::status(dir_ / qt).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

INSTANTIATE_TEST_SUITE_P(Styles, PcmanfmStyles, ::testing::ValuesIn(kStyles),
                         [](const auto& info) { return info.param.name; });

// Without a session bus there is no desktop to store for: the run is what
// it always was, the hive alone is written and nothing is said, whichever
// backend GSettings would pick.
TEST_F(DesktopSession, WithoutASessionBusOnlyTheHiveIsWritten) {
  const std::string lxqt = "config/pcmanfm-qt/lxqt/settings.conf";
  dir_.Write(lxqt, "[Desktop]\nWallpaper=/old.png\n");
  for (const char* backend : {"", "keyfile", "dconf"}) {
    SCOPED_TRACE(backend);
    fs::remove_all(dir_ / "config/tapestrel");
    if (*backend) env_["GSETTINGS_BACKEND"] = backend;
    ProcessResult r = Run("wall.bmp\nt,a.png\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadHiveValue(Hive(), kDesktopKey, "Wallpaper"),
              std::string("wall.bmp\0", 9));
    std::set<std::string> files;
    for (const char* folder : {"home", "config", "runtime"})
      for (const std::string& f : FilesUnder(dir_ / folder))
        files.insert(std::string(folder) + "/" + f);
    EXPECT_EQ(files, (std::set<std::string>{"config/tapestrel/registry.sqlite",
                                            lxqt}));
    EXPECT_EQ(ReadFile(dir_ / lxqt), "[Desktop]\nWallpaper=/old.png\n");
  }
}

// When the Desktop key cannot be opened nothing is recorded, in the hive or
// in any desktop store, and nothing is said.
TEST_F(DesktopSession, WithoutTheDesktopKeyNoStoreIsWritten) {
  env_["GSETTINGS_BACKEND"] = "keyfile";
  StartBus();
  StartXfconfd();
  MakeXfconf(std::string(kWorkspace0) + "/last-image", "string", "/old.png");
  CreateHive(Hive(), /*with_desktop_key=*/false);
  HiveContents before = DumpHive(Hive());
  ProcessResult r = Run("wall.bmp\nt,a.png\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(DumpHive(Hive()), before);
  EXPECT_FALSE(fs::exists(dir_ / "config/glib-2.0/settings/keyfile"));
  EXPECT_EQ(Xfconf(std::string(kWorkspace0) + "/last-image"), "/old.png");
}

// Backends that keep nothing, or that GLib would warn about, are left
// alone: nothing new on standard error, above all not GLib's warning
// about the memory backend. No installed schema: nothing written either.
TEST_F(DesktopSession, BackendsThatKeepNothingAndMissingSchemasWriteNothing) {
  StartBus();
  const std::map<std::string, std::string> cases[] = {
      {{"GSETTINGS_BACKEND", "memory"}},
      {{"GSETTINGS_BACKEND", "null"}},
      {{"GSETTINGS_BACKEND", "no-such-backend"}},
      {{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_DATA_DIRS", dir_ / "nothing"}},
  };
  for (const auto& extra : cases) {
    SCOPED_TRACE(extra.begin()->second);
    std::map<std::string, std::string> saved = env_;
    for (const auto& [k, v] : extra) env_[k] = v;
    ProcessResult r = Run("wall.bmp\nt,a.png\n");
    env_ = saved;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(FilesUnder(dir_ / "config"),
              std::set<std::string>{"tapestrel/registry.sqlite"});
  }
}

// The hive keeps what the registry gets; the desktop is pointed only at a
// file that is there and is a bitmap, so a failed save never leaves it
// showing nothing.
TEST_F(DesktopSession, AFailedSaveLeavesTheStoresAlone) {
  ASSERT_TRUE(HaveProgram(kGsettings));
  env_["GSETTINGS_BACKEND"] = "keyfile";
  StartBus();
  dir_.Write("work/notes.bmp", "not a bitmap\n");
  dir_.Write("work/bad.png", "not a picture");
  const std::string keyfile = dir_ / "config/glib-2.0/settings/keyfile";
  const struct {
    const char* list;
    const char* wallpaper;
  } cases[] = {
      {"missing/wall.bmp\nt,a.png\n", "missing/wall.bmp"},  // 76
      {"wall.bmp\nt,missing.png\n", "wall.bmp"},            // nothing saved
      {"notes.bmp\nt,bad.png\n", "notes.bmp"},              // 481
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    ProcessResult r = Run(c.list);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(ReadHiveValue(Hive(), kDesktopKey, "Wallpaper"),
              std::string(c.wallpaper) + '\0');
    EXPECT_FALSE(fs::exists(keyfile));
  }
  // Where the new picture fails, the old bitmap shows on.
  MakePicture({"wall.bmp", "bmp", 5, 4}, Wall());
  ProcessResult r = Run("wall.bmp\nt,bad.png\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(Gsettings("org.mate.background", "picture-filename"),
            "'" + Wall() + "'");
}

// A session bus configuration that finds no service, dconf's included.
constexpr char kBusWithoutServices[] = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

enum class Trouble {
  kStoppedBus,
  kSocketThatNeverAnswers,
  kXfconfdThatNeverAnswersAWrite,
  kNoDconfService,
  kDconfFolderUnwritable,
};

class TroubledSession : public DesktopSession,
                        public ::testing::WithParamInterface<Trouble> {};

// Whatever the session does, the stores end within their bound and say
// nothing: the run ends as it would without them, its hive written.
TEST_P(TroubledSession, TheStoresNeitherHoldTheRunNorSpeak) {
  int silent = -1;
  switch (GetParam()) {
    case Trouble::kStoppedBus:
      StartBus();
      bus_->Stop();
      break;
    case Trouble::kSocketThatNeverAnswers: {
      // Connections are taken by the kernel's backlog, never accepted.
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = dir_ / "runtime/silent";
      ASSERT_LT(path.size(), sizeof address.sun_path);
      std::strcpy(address.sun_path, path.c_str());
      silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_EQ(
          bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address),
          0);
      ASSERT_EQ(listen(silent, 16), 0);
      env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + path;
      break;
    }
    case Trouble::kXfconfdThatNeverAnswersAWrite:
      env_["GSETTINGS_BACKEND"] = "memory";
      StartBus();
      bus_->Start({SILENT_XFCONFD});
      ASSERT_TRUE(bus_->WaitForOwner("org.xfce.Xfconf"));
      break;
    case Trouble::kNoDconfService:
      StartBus({.config_file = dir_.Write("bus.conf", kBusWithoutServices)});
      break;
    case Trouble::kDconfFolderUnwritable:
      // A file where dconf's folder belongs refuses root too.
      dir_.Write("config/dconf", "");
      StartBus();
      break;
  }
  ProcessResult r = Run("wall.bmp\nt,a.png\n");
  if (silent >= 0) close(silent);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadHiveValue(Hive(), kDesktopKey, "Wallpaper"),
            std::string("wall.bmp\0", 9));
}

INSTANTIATE_TEST_SUITE_P(
    Troubles, TroubledSession,
    ::testing::Values(Trouble::kStoppedBus, Trouble::kSocketThatNeverAnswers,
                      Trouble::kXfconfdThatNeverAnswersAWrite,
                      Trouble::kNoDconfService,
                      Trouble::kDconfFolderUnwritable),
    [](const auto& info) {
      switch (info.param) {
        case Trouble::kStoppedBus:
          return "AStoppedBus";
        case Trouble::kSocketThatNeverAnswers:
          return "ASocketThatNeverAnswers";
        case Trouble::kXfconfdThatNeverAnswersAWrite:
          return "AnXfconfdThatNeverAnswersAWrite";
        case Trouble::kNoDconfService:
          return "NoDconfService";
        case Trouble::kDconfFolderUnwritable:
          return "DconfFolderUnwritable";
      }
      return "";
    });

// Tasks (processes and threads) whose real user is `uid`, as the process
// limit counts them.
rlim_t TasksOf(uid_t uid) {
  rlim_t tasks = 0;
  for (const auto& process : fs::directory_iterator("/proc")) {
    std::error_code ignored;
    for (const auto& task :
         fs::directory_iterator(process.path() / "task", ignored)) {
      std::ifstream status(task.path() / "status");
      std::string line;
      while (std::getline(status, line))
        if (line.rfind("Uid:", 0) == 0) {
          if (std::stoul(line.substr(4)) == uid) ++tasks;
          break;
        }
    }
  }
  return tasks;
}

// Root is exempt from the process limit, so the session is another user's.
// With room for the run alone no child can be had for the stores; with one
// more, the child cannot have GLib's thread. Either way the stores are
// passed over without a word (other runs as this user may leave more room:
// then they are written, which is fine too).
TEST_F(DesktopSession, ANearlySpentProcessLimitPassesTheStoresOver) {
  env_["GSETTINGS_BACKEND"] = "keyfile";
#if defined(__SANITIZE_ADDRESS__)
  // LeakSanitizer's check at exit needs a thread, which the limit refuses.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env_["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
#endif
  BecomeUnprivileged();
  StartBus({.unprivileged = true});
  const uid_t uid = UnprivilegedChild().ids.uid;
  for (rlim_t spare : {1, 2}) {
    SCOPED_TRACE(spare);
    ProcessResult r =
        Run("wall.bmp\nt,a.png\n", {{RLIMIT_NPROC, TasksOf(uid) + spare}});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadHiveValue(Hive(), kDesktopKey, "Wallpaper"),
              std::string("wall.bmp\0", 9));
  }
}

}  // namespace
}  // namespace tapestrel::test
