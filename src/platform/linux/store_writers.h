// The desktop settings stores' interface: what each store writer is given,
// and the writers, which the helper tapestrel-stores runs.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

namespace tapestrel {

enum class WallpaperStyle { kTiled, kCentred };

// The style as the helper's command line spells it; "none" when
// TileWallpaper was not stored.
inline const char* StyleWord(std::optional<WallpaperStyle> style) {
  if (!style) return "none";
  return *style == WallpaperStyle::kTiled ? "tiled" : "centred";
}

inline std::optional<WallpaperStyle> StyleFromWord(const char* word) {
  for (WallpaperStyle style :
       {WallpaperStyle::kTiled, WallpaperStyle::kCentred})
    if (std::strcmp(word, StyleWord(style)) == 0) return style;
  return std::nullopt;
}

struct DesktopWallpaper {
  // Absolute; none when it is not UTF-8, which keys of text cannot hold.
  std::optional<std::string> path;
  std::string uri;  // file:// form, escaped, so any path has one
  std::optional<WallpaperStyle>
      style;  // none when TileWallpaper was not stored
};

// One bound for every store of a run together: a store gives up at it, and
// whatever has not ended by then is ended.
using StoreDeadline = std::chrono::steady_clock::time_point;

// What is left of it, 0 once it has passed.
inline int MillisecondsLeft(StoreDeadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A bus call that never starts a service: a desktop that is not running is
// not started by us. It waits only for what is left of the stores' bound,
// so a service that never answers holds the stores once, not once a call.
// The reply, of type `reply` (none when null), or null.
GVariant* CallUnstarted(GDBusConnection* bus, StoreDeadline deadline,
                        const char* name, const char* path,
                        const char* interface, const char* method,
                        GVariant* args, const char* reply);

// Whether a program owns bus name `name` now.
bool NameHasOwner(GDBusConnection* bus, StoreDeadline deadline,
                  const char* name);

// The GSettings schemas of GNOME, Budgie, Cinnamon and MATE that are
// installed, through the default backend when it keeps what it is given.
void WriteGSettingsStores(const DesktopWallpaper& wallpaper,
                          StoreDeadline deadline);

// XFCE's xfce4-desktop channel, when xfconfd owns its name on `bus`.
void WriteXfconfStore(GDBusConnection* bus, const DesktopWallpaper& wallpaper,
                      StoreDeadline deadline);

// Every KDE Plasma desktop, through plasmashell's scripting interface, when
// it runs on `bus`.
void WritePlasmaStore(GDBusConnection* bus, const DesktopWallpaper& wallpaper,
                      StoreDeadline deadline);

// The desktop settings of the user's pcmanfm-qt (LXQt) and pcmanfm (LXDE)
// profiles, read when they start.
void WritePcmanfmStores(const DesktopWallpaper& wallpaper);

}  // namespace tapestrel
