// The registry's hand-off to the desktop stores, through the registry calls
// the program makes: what each open of the Desktop key gives the helper.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows_api.h"
#include "platform/linux/desktop_key_handoff_testing.h"
#include "support/hive.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tapestrel {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;

constexpr REGSAM kAllAccess = 0x3F;
constexpr char kBus[] = "unix:path=/nonexistent/bus";

using Values = std::vector<std::pair<const char*, std::string>>;

// Text as the program stores it, with its terminating null.
std::string Sz(const std::string& text) { return text + '\0'; }

class DesktopKeyHandoff : public ::testing::Test {
 protected:
  DesktopKeyHandoff() {
    // A bitmap to name, and a helper that keeps what it is given.
    dir_.Write("wall.bmp", "BM and the rest");
    dir_.Write("writer",
               "#!/bin/sh\nfor a; do printf '%s\\0' \"$a\"; done > '" +
                   dir_ / "given" + "'\n");
    fs::permissions(dir_ / "writer", fs::perms(0755));
    SetStoreWriterForTesting(dir_ / "writer");
  }
  ~DesktopKeyHandoff() override { SetStoreWriterForTesting(""); }

  // Each open stores its values and is closed; what the helper was given,
  // after the time it was given.
  std::optional<std::vector<std::string>> Given(
      const std::vector<Values>& opens) {
    for (const Values& values : opens) {
      HKEY key = nullptr;
      EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0,
                              kAllAccess, &key),
                ERROR_SUCCESS);
      for (const auto& [name, bytes] : values)
        EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
      EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
    if (!fs::exists(dir_ / "given")) return std::nullopt;
    std::vector<std::string> given;
    const std::string text = ReadFile(dir_ / "given");
    for (size_t at = 0; at < text.size(); at = text.find('\0', at) + 1)
      given.push_back(text.substr(at, text.find('\0', at) - at));
    given.erase(given.begin());  // the milliseconds left, which vary
    return given;
  }

  std::string Wall() { return dir_ / "wall.bmp"; }

  test::ScopedConfigHome home_;
  test::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", kBus};
  test::TempDir dir_;
};

// The picture and its style go together or not at all: an open that stores
// one of them alone (as a failed save stores only the path) gives the
// desktop nothing, nor does a value holding a null before its end, which
// the stores would otherwise be given cut short.
TEST_F(DesktopKeyHandoff, TheHelperIsGivenAPictureAndItsStyleOrNothing) {
  const std::string wall = Wall();
  const std::string uri = "file://" + wall;
  const std::vector<std::string> tiled = {kBus, uri, "1", wall};
  const struct {
    const char* name;
    std::vector<Values> opens;
    std::optional<std::vector<std::string>> given;
  } cases[] = {
      {"both", {{{"Wallpaper", Sz(wall)}, {"TileWallpaper", Sz("1")}}}, tiled},
      {"both without terminators",
       {{{"TileWallpaper", "0"}, {"Wallpaper", wall}}},
       std::vector<std::string>{kBus, uri, "0", wall}},
      {"terminators doubled",
       {{{"Wallpaper", Sz(Sz(wall))},
         {"TileWallpaper", std::string("1\0\0", 3)}}},
       tiled},
      {"the path alone", {{{"Wallpaper", Sz(wall)}}}, std::nullopt},
      {"the style alone", {{{"TileWallpaper", Sz("1")}}}, std::nullopt},
      {"each in an open of its own",
       {{{"Wallpaper", Sz(wall)}}, {{"TileWallpaper", Sz("1")}}},
       std::nullopt},
      {"a null inside the path",
       {{{"Wallpaper", wall + std::string("\0x\0", 3)},
         {"TileWallpaper", Sz("1")}}},
       std::nullopt},
      {"a null inside the style",
       {{{"Wallpaper", Sz(wall)}, {"TileWallpaper", std::string("1\0x\0", 4)}}},
       std::nullopt},
      {"the path stored again with a null",
       {{{"Wallpaper", Sz(wall)},
         {"TileWallpaper", Sz("1")},
         {"Wallpaper", wall + std::string("\0x", 2)}}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "given");
    EXPECT_EQ(Given(c.opens), c.given);
  }
}

}  // namespace
}  // namespace tapestrel
