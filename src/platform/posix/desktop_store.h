// What each desktop settings store is given, and the stores themselves.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

namespace tapestrel {

enum class WallpaperStyle { kTiled, kCentred };

struct DesktopWallpaper {
  std::string path;  // absolute
  std::string uri;   // file:// form of path
  std::optional<WallpaperStyle>
      style;  // none when TileWallpaper was not stored
};

// The GSettings schemas of GNOME, Budgie, Cinnamon and MATE that are
// installed, through the default backend when it keeps what it is given.
void WriteGSettingsStores(const DesktopWallpaper& wallpaper);

// XFCE's xfce4-desktop channel, when xfconfd owns its name on `bus`.
void WriteXfconfStore(GDBusConnection* bus, const DesktopWallpaper& wallpaper);

}  // namespace tapestrel
