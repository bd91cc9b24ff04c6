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
constexpr int kPlasmaTiled = 3;
constexpr int kPlasmaCentred = 6;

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

// A call that never starts plasmashell: a desktop that is not running is not
// started by us.
GVariant* Call(GDBusConnection* bus, StoreDeadline deadline, const char* name,
               const char* path, const char* interface, const char* method,
               GVariant* args, const char* reply) {
  const int timeout = MillisecondsLeft(deadline);
  if (timeout == 0) {
    g_variant_unref(g_variant_ref_sink(args));
    return nullptr;
  }
  return g_dbus_connection_call_sync(bus, name, path, interface, method, args,
                                     reply ? G_VARIANT_TYPE(reply) : nullptr,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout,
                                     nullptr, nullptr);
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
      JsString(wallpaper.uri) + ");\n";
  if (wallpaper.style)
    script += "  d.writeConfig(\"FillMode\", " +
              std::to_string(*wallpaper.style == WallpaperStyle::kTiled
                                 ? kPlasmaTiled
                                 : kPlasmaCentred) +
              ");\n";
  return script + "}\n";
}

}  // namespace

void WritePlasmaStore(GDBusConnection* bus, const DesktopWallpaper& wallpaper,
                      StoreDeadline deadline) {
  GVariant* reply = Call(bus, deadline, "org.freedesktop.DBus",
                         "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", kPlasma), "(b)");
  if (reply == nullptr) return;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) return;
  reply = Call(bus, deadline, kPlasma, "/PlasmaShell", "org.kde.PlasmaShell",
               "evaluateScript",
               g_variant_new("(s)", PlasmaScript(wallpaper).c_str()), nullptr);
  if (reply) g_variant_unref(reply);
}

}  // namespace tapestrel
