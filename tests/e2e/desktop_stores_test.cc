// Whole runs in a private desktop session: the wallpaper reaches the
// desktops' own settings stores, read back with their own tools.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/desktop_session.h"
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

// Each of these desktops could be started, by the bus from a service file
// or by its own command line, but a run starts no desktop: xfconfd's
// service file is installed, plasmashell's and pcmanfm-qt's are the
// user's, and pcmanfm and pcmanfm-qt are on the PATH. Nor is a pcmanfm-qt
// that runs as no desktop told.
TEST_F(DesktopSession, ADesktopThatIsNotRunningIsNotStarted) {
  env_["GSETTINGS_BACKEND"] = "memory";
  env_["DISPLAY"] = kNoSuchDisplay;  // as pcmanfm is told only with one
  InstallPcmanfm();
  const std::string services = "home/.local/share/dbus-1/services/";
  dir_.Write(services + "org.kde.plasmashell.service",
             "[D-BUS Service]\nName=org.kde.plasmashell\nExec=" +
                 std::string(TAPESTREL_PLASMA_STAND_IN) + " " + PlasmaRecord() +
                 "\n");
  dir_.Write(services + "org.pcmanfm.PCManFM.service",
             "[D-BUS Service]\nName=org.pcmanfm.PCManFM\nExec=" +
                 (dir_ / "bin/pcmanfm-qt") + " --desktop\n");
  const std::string lxqt = "config/pcmanfm-qt/lxqt/settings.conf";
  dir_.Write(lxqt, "[Desktop]\n");
  StartBus();
  const struct {
    const char* desktop;
    std::function<bool()> started;
  } cases[] = {
      {"xfconfd", [&] { return bus_->HasOwner("org.xfce.Xfconf"); }},
      {"plasmashell",
       [&] {
         return bus_->HasOwner("org.kde.plasmashell") ||
                fs::exists(PlasmaRecord());
       }},
      {"pcmanfm-qt",
       [&] {
         return bus_->HasOwner("org.pcmanfm.PCManFM") ||
                Told("pcmanfm-qt").has_value();
       }},
      {"pcmanfm", [&] { return Told("pcmanfm").has_value(); }},
  };
  ProcessResult r = Run("wall.bmp\nt,a.png\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  for (const auto& c : cases) EXPECT_FALSE(c.started()) << c.desktop;
  EXPECT_EQ(
      FilesUnder(dir_ / "config"),
      (std::set<std::string>{"tapestrel/registry.sqlite", lxqt.substr(7)}));

  StartPcmanfm("pcmanfm-qt", "lxqt", "--daemon-mode");
  r = Run("wall.bmp\nt,a.png\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Told("pcmanfm-qt"), std::nullopt);
}

// A plasmashell that takes the call and never answers holds no other
// store: while it waits, the others are written, and once it is gone its
// call fails at once, so the run ends without waiting out its bound.
TEST_F(DesktopSession, AHungPlasmaHoldsNoOtherStore) {
  ASSERT_TRUE(HaveProgram(kGsettings));
  env_["GSETTINGS_BACKEND"] = "keyfile";
  const std::string lxqt = "config/pcmanfm-qt/lxqt/settings.conf";
  dir_.Write(lxqt, "[Desktop]\n");
  StartBus();
  const pid_t plasma = StartPlasma(/*answers=*/false);
  auto run = RunMeanwhile("wall.bmp\nt,a.png\n");
  const std::string lxqt_wanted =
      "[Desktop]\nWallpaper=\"" + Wall() + "\"\nWallpaperMode=tile\n";
  EXPECT_TRUE(Eventually([&] {
    return fs::exists(PlasmaRecord()) && ReadFile(dir_ / lxqt) == lxqt_wanted &&
           Gsettings("org.mate.background", "picture-filename") ==
               "'" + Wall() + "'";
  }));
  kill(plasma, SIGKILL);
  ProcessResult r = run.get();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
}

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
  // Where the new picture fails over an old bitmap, the old bitmap stays
  // with its own style: the new one's is not stored, and the desktop is
  // given nothing, so it shows on what it showed.
  MakePicture({"wall.bmp", "bmp", 5, 4}, Wall());
  ProcessResult r = Run("wall.bmp\nt,bad.png\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(ReadHiveValue(Hive(), kDesktopKey, "TileWallpaper"), std::nullopt);
  EXPECT_FALSE(fs::exists(keyfile));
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

// A socket whose connections the kernel's backlog takes, never accepted.
int SilentSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The processes running `program` that were handed `arg`.
std::vector<pid_t> Running(const std::string& program, const std::string& arg) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::string argv = ReadFile(entry.path() / "cmdline");
    if (!HasEnded(pid) && ReadFile(entry.path() / "comm") == program + "\n" &&
        argv.find(std::string(1, '\0') + arg + '\0') != std::string::npos)
      found.push_back(pid);
  }
  return found;
}

enum class Trouble {
  kStoppedBus,
  kSocketThatNeverAnswers,
  kXfconfdThatNeverAnswersAWrite,
  kPlasmaThatNeverAnswers,
  kPcmanfmQtThatNeverAnswers,
  kSwayThatNeverAnswers,
  kNoDconfService,
  kDconfFolderUnwritable,
};

class TroubledSession : public DesktopSession,
                        public ::testing::WithParamInterface<Trouble> {};

// Whatever the session does, the stores end within their bound and say
// nothing: the run ends as it would without them, its hive written, and
// nothing the stores started is left running. The bound is shortened, as
// each of these waits out the whole of it.
TEST_P(TroubledSession, TheStoresNeitherHoldTheRunNorSpeak) {
  ShortenStoresBound();
  int silent = -1;
  switch (GetParam()) {
    case Trouble::kStoppedBus:
      StartBus();
      bus_->Stop();
      break;
    case Trouble::kSocketThatNeverAnswers:
      silent = SilentSocket(dir_ / "runtime/silent");
      ASSERT_GE(silent, 0);
      env_["DBUS_SESSION_BUS_ADDRESS"] =
          "unix:path=" + (dir_ / "runtime/silent");
      break;
    case Trouble::kXfconfdThatNeverAnswersAWrite:
      env_["GSETTINGS_BACKEND"] = "memory";
      StartBus();
      bus_->Start({SILENT_XFCONFD});
      ASSERT_TRUE(bus_->WaitForOwner("org.xfce.Xfconf"));
      break;
    case Trouble::kPlasmaThatNeverAnswers:
      env_["GSETTINGS_BACKEND"] = "memory";
      StartBus();
      StartPlasma(/*answers=*/false);
      break;
    case Trouble::kPcmanfmQtThatNeverAnswers:
      env_["GSETTINGS_BACKEND"] = "memory";
      env_["PCMANFM_STAND_IN_SILENT"] = "1";
      InstallPcmanfm();
      StartBus();
      StartPcmanfm("pcmanfm-qt", "lxqt");
      break;
    case Trouble::kSwayThatNeverAnswers:
      env_["GSETTINGS_BACKEND"] = "memory";
      silent = SilentSocket(dir_ / "runtime/sway-ipc.sock");
      ASSERT_GE(silent, 0);
      env_["SWAYSOCK"] = dir_ / "runtime/sway-ipc.sock";
      StartBus();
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
  EXPECT_TRUE(Eventually([&] {
    return Running("pcmanfm-qt", "--set-wallpaper=" + Wall()).empty();
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Troubles, TroubledSession,
    ::testing::Values(Trouble::kStoppedBus, Trouble::kSocketThatNeverAnswers,
                      Trouble::kXfconfdThatNeverAnswersAWrite,
                      Trouble::kPlasmaThatNeverAnswers,
                      Trouble::kPcmanfmQtThatNeverAnswers,
                      Trouble::kSwayThatNeverAnswers, Trouble::kNoDconfService,
                      Trouble::kDconfFolderUnwritable),
    [](const auto& info) {
      switch (info.param) {
        case Trouble::kStoppedBus:
          return "AStoppedBus";
        case Trouble::kSocketThatNeverAnswers:
          return "ASocketThatNeverAnswers";
        case Trouble::kXfconfdThatNeverAnswersAWrite:
          return "AnXfconfdThatNeverAnswersAWrite";
        case Trouble::kPlasmaThatNeverAnswers:
          return "APlasmaThatNeverAnswers";
        case Trouble::kPcmanfmQtThatNeverAnswers:
          return "APcmanfmQtThatNeverAnswers";
        case Trouble::kSwayThatNeverAnswers:
          return "ASwayThatNeverAnswers";
        case Trouble::kNoDconfService:
          return "NoDconfService";
        case Trouble::kDconfFolderUnwritable:
          return "DconfFolderUnwritable";
      }
      return "";
    });

// A line 1 holding a null is no path any store may be given, whole or cut
// short at the null, though what comes before it names a bitmap.
TEST_F(DesktopSession, ALine1HoldingANullGivesNoStoreAnything) {
  ASSERT_TRUE(HaveProgram(kGsettings));
  env_["GSETTINGS_BACKEND"] = "keyfile";
  StartBus();
  MakePicture({"wall.bmp", "bmp", 5, 4}, Wall());
  Run(std::string("wall.bmp\0.png\nt,a.png\n", 22));
  EXPECT_FALSE(fs::exists(dir_ / "config/glib-2.0/settings/keyfile"));
}

// What the stores' helper leaves running, were it to fork, is ended with
// it: when it ends, and when the deadline ends it.
TEST_F(DesktopSession, WhatTheStoresHelperLeavesEndsWithIt) {
  StartBus();
  ShortenStoresBound();
  // The program, with a helper beside it that leaves a child of its own.
  fs::create_directories(dir_ / "program");
  fs::copy_file(TAPESTREL_BINARY, dir_ / "program/tapestrel");
  fs::permissions(dir_ / "program/tapestrel", fs::perms(0755));
  dir_.Write("program/tapestrel-stores",
             "#!/bin/sh\nsleep 600 &\necho $! > \"$HELPER_CHILD\"\n"
             "[ -z \"$HELPER_HANGS\" ] || wait\n");
  fs::permissions(dir_ / "program/tapestrel-stores", fs::perms(0755));
  env_["HELPER_CHILD"] = dir_ / "child";
  for (const bool hangs : {false, true}) {
    SCOPED_TRACE(hangs ? "the helper hangs" : "the helper ends");
    if (hangs) env_["HELPER_HANGS"] = "1";
    fs::remove(dir_ / "child");
    dir_.Write("work/list.txt", "wall.bmp\nt,a.png\n");
    ProcessResult r =
        RunProcess({dir_ / "program/tapestrel", "list.txt"}, RunOptions());
    EXPECT_EQ(r.exit_status, 0);
    ASSERT_TRUE(fs::exists(dir_ / "child"));
    const pid_t child = std::stoi(ReadFile(dir_ / "child"));
    EXPECT_TRUE(Eventually([&] { return HasEnded(child); }));
    if (!HasEnded(child)) kill(child, SIGKILL);
  }
}

// sway's IPC in a test: each message read whole and kept, each answered as
// sway answers a command that succeeded.
class FakeSway {
 public:
  explicit FakeSway(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    server_ = std::thread([this] { Serve(); });
  }
  ~FakeSway() {
    shutdown(listener_, SHUT_RDWR);
    server_.join();
    close(listener_);
  }
  // Each message's header and payload.
  std::vector<std::pair<std::string, std::string>> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  static bool ReadAll(int fd, char* into, size_t size) {
    for (size_t done = 0; done < size;) {
      const ssize_t n = read(fd, into + done, size - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void Serve() {
    for (int client; (client = accept(listener_, nullptr, nullptr)) >= 0;
         close(client)) {
      char header[14];
      if (!ReadAll(client, header, sizeof header)) continue;
      uint32_t size = 0;
      std::memcpy(&size, header + 6, sizeof size);
      std::string payload(size, '\0');
      if (!ReadAll(client, payload.data(), size)) continue;
      {
        std::lock_guard lock(mutex_);
        received_.emplace_back(std::string(header, sizeof header), payload);
      }
      const std::string answer = "[{\"success\":true}]";
      const uint32_t reply[2] = {static_cast<uint32_t>(answer.size()), 0};
      std::string message = "i3-ipc";
      message.append(reinterpret_cast<const char*>(reply), sizeof reply);
      message += answer;
      if (write(client, message.data(), message.size()) < 0) continue;
    }
  }

  int listener_;
  std::thread server_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> received_;
};

// With sway's socket in the session, every output is told to draw the
// bitmap, in one run-command message: centred on the documented colour, or
// tiled. A socket named that is not one is passed over.
TEST_F(DesktopSession, SwayIsToldOverItsSocket) {
  env_["GSETTINGS_BACKEND"] = "memory";
  const std::string socket_path = dir_ / "runtime/sway-ipc.sock";
  FakeSway sway(socket_path);
  env_["SWAYSOCK"] = socket_path;
  StartBus();
  // The path as sway's reading needs it quoted: see the unit test.
  const std::string quoted = "/'" + Wall().substr(1) + "'";
  const std::string expected[] = {quoted + " tile", quoted + " tile",
                                  quoted + " center #000000",
                                  quoted + " center #000000"};
  for (const StyleCase& style : kStyles) {
    ProcessResult r = Run(std::string("wall.bmp\n") + style.line + "\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
  }
  const auto received = sway.Received();
  ASSERT_EQ(received.size(), std::size(kStyles));
  for (size_t i = 0; i < received.size(); ++i) {
    SCOPED_TRACE(kStyles[i].name);
    const std::string command = "output * bg " + expected[i];
    std::string header = "i3-ipc";
    const uint32_t sizes[2] = {static_cast<uint32_t>(command.size()), 0};
    header.append(reinterpret_cast<const char*>(sizes), sizeof sizes);
    EXPECT_EQ(received[i].first, header);
    EXPECT_EQ(received[i].second, command);
  }
  env_["SWAYSOCK"] = dir_.Write("runtime/not-a-socket", "");
  EXPECT_EQ(Run("wall.bmp\nt,a.png\n").err, "");
  EXPECT_EQ(sway.Received().size(), std::size(kStyles));
}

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
