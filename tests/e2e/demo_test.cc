// script/demo run inside a desktop session: a session bus and GSettings'
// keyfile store stand for the user's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/constants.h"
#include "support/hive.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tapestrel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGsettings = "/usr/bin/gsettings";
constexpr const char* kBackground = "org.gnome.desktop.background";

TEST(Demo, LeavesTheSessionAndTheUsersSettingsAsTheyWere) {
  ASSERT_TRUE(HaveProgram(kGsettings) && HaveProgram("/usr/bin/sqlite3") &&
              HaveProgram("/usr/bin/file"));
  TempDir dir;
  // A checkout of its own: the demo writes build/demo beside its script.
  const fs::path checkout = dir.path() / "checkout";
  fs::create_directories(checkout / "script");
  fs::copy(fs::path(TAPESTREL_SOURCE_DIR) / "script/demo",
           checkout / "script/demo");
  fs::copy(fs::path(TAPESTREL_SOURCE_DIR) / "examples", checkout / "examples");
  for (const char* folder : {"home", "config", "runtime"})
    fs::create_directories(dir / folder);
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  std::map<std::string, std::string> env = {
      {"HOME", dir / "home"},
      {"XDG_CONFIG_HOME", dir / "config"},
      {"XDG_RUNTIME_DIR", dir / "runtime"},
      {"XDG_CACHE_HOME", dir / "home/.cache"},
      {"GSETTINGS_BACKEND", "keyfile"}};
  SessionBus bus(env);
  ASSERT_TRUE(bus.ok());
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  ProcessOptions options;
  options.env = env;
  options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "GSETTINGS_SCHEMA_DIR"};
  auto gsettings = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), kGsettings);
    ProcessResult r = RunProcess(argv, options);
    EXPECT_EQ(r.err, "");
    return r.out;
  };
  gsettings({"set", kBackground, "picture-uri", "file:///before.png"});
  const std::string before_uri = "'file:///before.png'\n";
  ASSERT_EQ(gsettings({"get", kBackground, "picture-uri"}), before_uri);
  const TreeSnapshot config = SnapshotTree(dir / "config");
  const TreeSnapshot home = SnapshotTree(dir / "home");

  options.cwd = dir.path().string();
  ProcessResult r = RunProcess(
      {(checkout / "script/demo").string(), "--program", TAPESTREL_BINARY},
      options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ChangedEntries(config, SnapshotTree(dir / "config")),
            std::set<std::string>{});
  EXPECT_EQ(ChangedEntries(home, SnapshotTree(dir / "home")),
            std::set<std::string>{});
  EXPECT_EQ(gsettings({"get", kBackground, "picture-uri"}), before_uri);

  // It says where the bitmap and the settings went, and they are there.
  const std::string demo = (checkout / "build/demo").string();
  EXPECT_NE(r.out.find("Wallpaper bitmap: " + demo + "/wallpaper.bmp\n"),
            std::string::npos)
      << r.out;
  const std::string hive = demo + "/config/tapestrel/registry.sqlite";
  EXPECT_NE(r.out.find(": " + hive + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Wallpaper|= \"wallpaper.bmp\"\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFile(demo + "/wallpaper.bmp").substr(0, 2), "BM");
  EXPECT_EQ(ReadHiveValue(hive, kDesktopKey, "Wallpaper"),
            std::string("wallpaper.bmp\0", 14));
  // And how to run it for real.
  EXPECT_NE(r.out.find(std::string("cd ~/tapestrel && ") + TAPESTREL_BINARY +
                       " list.txt\n"),
            std::string::npos)
      << r.out;

  // The session is live: the program run there outside the demo writes it.
  options.cwd = demo;
  ProcessResult own = RunProcess({TAPESTREL_BINARY, "list.txt"}, options);
  EXPECT_EQ(own.exit_status, 0) << own.err;
  EXPECT_EQ(gsettings({"get", kBackground, "picture-uri"}),
            "'file://" + demo + "/wallpaper.bmp'\n");
  EXPECT_TRUE(fs::exists(dir / "config/tapestrel/registry.sqlite"));
}

}  // namespace
}  // namespace tapestrel::test
