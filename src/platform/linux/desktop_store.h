// What each desktop settings store is given, and the stores themselves.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

namespace tapestrel {

enum class WallpaperStyle { kTiled, kCentred };

struct DesktopWallpaper {
  // Absolute; none when it is not UTF-8, which keys of text cannot hold.
  std::optional<std::string> path;
  std::string uri;  // file:// form, escaped, so any path has one
  std::optional<WallpaperStyle>
      style;  // none when TileWallpaper was not stored
};

// The GSettings schemas of GNOME, Budgie, Cinnamon and MATE that are
// installed, through the default backend when it keeps what it is given.
void WriteGSettingsStores(const DesktopWallpaper& wallpaper);

// XFCE's xfce4-desktop channel, when xfconfd owns its name on `bus`.
void WriteXfconfStore(GDBusConnection* bus, const DesktopWallpaper& wallpaper);

// Every KDE Plasma desktop, through plasmashell's scripting interface, when
// it runs on `bus`.
void WritePlasmaStore(GDBusConnection* bus, const DesktopWallpaper& wallpaper);

// The desktop settings of the user's pcmanfm-qt (LXQt) and pcmanfm (LXDE)
// profiles, read when they start.
void WritePcmanfmStores(const DesktopWallpaper& wallpaper);

}  // namespace tapestrel
