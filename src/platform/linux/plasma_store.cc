// KDE Plasma keeps its wallpaper in plasmashell's own configuration, which
// only plasmashell may change while it runs: the change is a script for its
// scripting interface, which sets every desktop's image wallpaper.
#include <cstdio>
#include <string>

#include "platform/linux/store_writers.h"

namespace tapestrel {
namespace {

constexpr char kPlasma[] = "org.kde.plasmashell";

// The image wallpaper's FillMode values (Qt's Image.fillMode).
int FillMode(WallpaperStyle style) {
  switch (style) {
    case WallpaperStyle::kTiled:
      return 3;
    case WallpaperStyle::kCentred:
      return 6;
  }
  return 0;
}

// A JavaScript string literal holding `text`, whatever it holds.
std::string JsString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string PlasmaScript(const DesktopWallpaper& wallpaper) {
  std::string script =
      "var all = desktops();\n"
      "for (var i = 0; i < all.length; i++) {\n"
      "  var d = all[i];\n"
      "  d.wallpaperPlugin = \"org.kde.image\";\n"
      "  d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", "
      "\"General\"];\n"
      // Given the URL it shows, the image wallpaper does not read the file
      // again; an empty one first makes it load the new picture.
      "  d.writeConfig(\"Image\", \"\");\n"
      "  d.writeConfig(\"Image\", " +
      JsString(wallpaper.uri) +
      ");\n"
      "  d.writeConfig(\"FillMode\", " +
      std::to_string(FillMode(wallpaper.style)) + ");\n";
  return script + "}\n";
}

}  // namespace

void WritePlasmaStore(const DesktopWallpaper& wallpaper, StoreSession& session,
                      StoreDeadline deadline) {
  GDBusConnection* bus = session.Bus();
  if (bus == nullptr || !NameHasOwner(bus, deadline, kPlasma)) return;
  GVariant* reply = CallUnstarted(
      bus, deadline, kPlasma, "/PlasmaShell", "org.kde.PlasmaShell",
      "evaluateScript", g_variant_new("(s)", PlasmaScript(wallpaper).c_str()),
      nullptr);
  if (reply) g_variant_unref(reply);
}

}  // namespace tapestrel
