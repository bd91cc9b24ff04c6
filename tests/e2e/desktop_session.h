// A user's desktop session for whole runs: home, config and runtime
// folders, a private session bus, the desktops' services or their
// stand-ins on it, and the environment a run gets.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/test_pictures.h"

namespace tapestrel::test {

inline constexpr const char* kGsettings = "/usr/bin/gsettings";
inline constexpr const char* kXfconfQuery = "/usr/bin/xfconf-query";
inline constexpr const char* kNode = "/usr/bin/node";
inline constexpr const char* kWorkspace0 =
    "/backdrop/screen0/monitorVirtual-1/workspace0";
inline constexpr const char* kWorkspace1 =
    "/backdrop/screen0/monitorVirtual-1/workspace1";
// A display name no server can have: LXDE's pcmanfm is told only in a
// session with a display, and a run falls back to no window.
inline constexpr const char* kNoSuchDisplay = ":no-such-display";

// Every file under a folder, relative to it.
inline std::set<std::string> FilesUnder(const std::filesystem::path& root) {
  std::set<std::string> files;
  if (!std::filesystem::exists(root)) return files;
  for (auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (!entry.is_directory())
      files.insert(std::filesystem::relative(entry.path(), root).string());
  return files;
}

// Polls `done` until it holds, within a generous bound.
inline bool Eventually(const std::function<bool()>& done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Whether process `pid` has ended (a zombie left to its new parent too).
inline bool HasEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() &&
         line[name_end + 2] == 'Z';
}

// xfconfd as the session bus would start it, from its service file.
inline std::string XfconfdPath() {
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
      std::filesystem::create_directories(dir_ / folder);
    std::filesystem::permissions(dir_ / "runtime",
                                 std::filesystem::perms::owner_all);
    MakePicture({"a.png", "png", 10, 8}, dir_ / "work/a.png");
    env_ = {{"HOME", dir_ / "home"},
            {"XDG_CONFIG_HOME", dir_ / "config"},
            {"XDG_RUNTIME_DIR", dir_ / "runtime"},
            {"XDG_CACHE_HOME", dir_ / "home/.cache"}};
    unset_ = {
        "DISPLAY",           "WAYLAND_DISPLAY",      "DBUS_SESSION_BUS_ADDRESS",
        "GSETTINGS_BACKEND", "GSETTINGS_SCHEMA_DIR", "SWAYSOCK"};
  }

  void StartBus(const BusOptions& options = {}) {
    bus_ = std::make_unique<SessionBus>(env_, options);
    ASSERT_TRUE(bus_->ok());
    env_["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
  }

  ProcessOptions RunOptions(
      const std::vector<std::pair<int, rlim_t>>& limits = {}) {
    ProcessOptions options;
    options.cwd = dir_ / "work";
    options.env = env_;
    options.unset_env = unset_;
    options.unprivileged = unprivileged_;
    options.limits = limits;
    return options;
  }
  std::string Program() {
    return unprivileged_ ? CopyForUnprivileged(TAPESTREL_BINARY)
                         : TAPESTREL_BINARY;
  }
  ProcessResult Run(const std::string& list,
                    const std::vector<std::pair<int, rlim_t>>& limits = {}) {
    dir_.Write("work/list.txt", list);
    return RunProcess({Program(), "list.txt"}, RunOptions(limits));
  }
  // The same, while the test goes on.
  std::future<ProcessResult> RunMeanwhile(const std::string& list) {
    dir_.Write("work/list.txt", list);
    return std::async(std::launch::async, RunProcess,
                      std::vector<std::string>{Program(), "list.txt"},
                      RunOptions());
  }
  // The stores' bound made short, to meet a desktop that never answers
  // without waiting the whole of it.
  void ShortenStoresBound() { env_["TAPESTREL_STORES_BOUND_MS"] = "300"; }

  // The session, the bus and the runs become the unprivileged child's.
  void BecomeUnprivileged() {
    RequireReachable(dir_.path());
    const UserIds as = UnprivilegedChild().ids;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(dir_.path()))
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
  pid_t StartPlasma(bool answers = true) {
    std::vector<std::string> argv = {TAPESTREL_PLASMA_STAND_IN, PlasmaRecord()};
    if (!answers) argv.push_back("--silent");
    const pid_t pid = bus_->Start(argv);
    EXPECT_TRUE(bus_->WaitForOwner("org.kde.plasmashell"));
    return pid;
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

  // pcmanfm-qt's and pcmanfm's stand-in, by both names, on the runs' PATH.
  void InstallPcmanfm() {
    std::filesystem::create_directories(dir_ / "bin");
    for (const char* name : {"pcmanfm-qt", "pcmanfm"})
      std::filesystem::create_symlink(TAPESTREL_PCMANFM_STAND_IN,
                                      dir_ / (std::string("bin/") + name));
    const char* path = std::getenv("PATH");
    env_["PATH"] = dir_ / "bin";
    if (path) env_["PATH"] += std::string(":") + path;
  }
  // One of them running as the session's desktop (or as `how` says).
  void StartPcmanfm(const std::string& name, const std::string& profile,
                    const char* how = "--desktop") {
    const pid_t pid =
        bus_->Start({dir_ / ("bin/" + name), how, "--profile=" + profile});
    if (name == "pcmanfm-qt") {
      ASSERT_TRUE(bus_->WaitForOwner("org.pcmanfm.PCManFM"));
    } else {
      ASSERT_TRUE(Eventually([&] {
        return ReadFile("/proc/" + std::to_string(pid) + "/comm") ==
               name + "\n";
      }));
    }
  }
  // The command line a later instance of `name` handed on; none if none ran.
  std::optional<std::vector<std::string>> Told(const std::string& name) {
    const std::string record = dir_ / ("runtime/" + name + ".told");
    if (!std::filesystem::exists(record)) return std::nullopt;
    std::vector<std::string> argv;
    const std::string text = ReadFile(record);
    for (size_t at = 0; at < text.size(); at = text.find('\0', at) + 1)
      argv.push_back(text.substr(at, text.find('\0', at) - at));
    return argv;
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
inline const char* PlasmaFill(const StyleCase& style) {
  return *style.tile == '1' ? "3" : "6";
}
inline const char* PcmanfmMode(const StyleCase& style) {
  return *style.tile == '1' ? "tile" : "center";
}

inline const StyleCase kStyles[] = {
    {"Tiled", "t,a.png", "'wallpaper'", 2, "1"},
    {"Mirror", "m,a.png", "'wallpaper'", 2, "1"},
    {"Plain", "a.png", "'centered'", 1, "0"},
    {"OtherLetter", "x,a.png", "'centered'", 1, "0"},
};

}  // namespace tapestrel::test
