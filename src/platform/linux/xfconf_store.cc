// XFCE's desktop reads its wallpaper from xfconfd's xfce4-desktop channel,
// one last-image and image-style per screen, monitor and workspace.
#include <string>

#include "platform/linux/store_writers.h"

namespace tapestrel {
namespace {

constexpr char kXfconf[] = "org.xfce.Xfconf";
constexpr char kXfconfPath[] = "/org/xfce/Xfconf";
constexpr char kChannel[] = "xfce4-desktop";

// xfdesktop's image-style values.
constexpr int kXfceCentred = 1;
constexpr int kXfceTiled = 2;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A call that never starts a service: a desktop that is not running is
// not started by us. Each waits only for what is left of the stores'
// bound, so a service that never answers holds the store once, not once
// for each property.
GVariant* Call(GDBusConnection* bus, StoreDeadline deadline, const char* name,
               const char* path, const char* interface, const char* method,
               GVariant* args, const char* reply) {
  const int left = MillisecondsLeft(deadline);
  if (left == 0) {
    g_variant_unref(g_variant_ref_sink(args));
    return nullptr;
  }
  return g_dbus_connection_call_sync(
      bus, name, path, interface, method, args, G_VARIANT_TYPE(reply),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, left, nullptr, nullptr);
}

bool Running(GDBusConnection* bus, StoreDeadline deadline) {
  GVariant* reply = Call(bus, deadline, "org.freedesktop.DBus",
                         "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", kXfconf), "(b)");
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

void SetProperty(GDBusConnection* bus, StoreDeadline deadline,
                 const char* property, GVariant* value) {
  GVariant* reply =
      Call(bus, deadline, kXfconf, kXfconfPath, kXfconf, "SetProperty",
           g_variant_new("(ssv)", kChannel, property, value), "()");
  if (reply) g_variant_unref(reply);
}

}  // namespace

void WriteXfconfStore(GDBusConnection* bus, const DesktopWallpaper& wallpaper,
                      StoreDeadline deadline) {
  // A style without its picture would restyle the old one.
  if (!wallpaper.path || !Running(bus, deadline)) return;
  GVariant* reply =
      Call(bus, deadline, kXfconf, kXfconfPath, kXfconf, "GetAllProperties",
           g_variant_new("(ss)", kChannel, "/backdrop"), "(a{sv})");
  if (reply == nullptr) return;
  GVariantIter* properties = nullptr;
  g_variant_get(reply, "(a{sv})", &properties);
  const char* property = nullptr;
  GVariant* value = nullptr;
  // Only the properties xfdesktop already made: we add no monitor or
  // workspace of our own.
  while (g_variant_iter_loop(properties, "{&sv}", &property, &value)) {
    std::string name = property;
    if (EndsWith(name, "/last-image")) {
      SetProperty(bus, deadline, property,
                  g_variant_new_string(wallpaper.path->c_str()));
    } else if (EndsWith(name, "/image-style") && wallpaper.style) {
      SetProperty(bus, deadline, property,
                  g_variant_new_int32(*wallpaper.style == WallpaperStyle::kTiled
                                          ? kXfceTiled
                                          : kXfceCentred));
    }
  }
  g_variant_iter_free(properties);
  g_variant_unref(reply);
}

}  // namespace tapestrel
