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
int ImageStyle(WallpaperStyle style) {
  switch (style) {
    case WallpaperStyle::kTiled:
      return 2;
    case WallpaperStyle::kCentred:
      return 1;
  }
  return 0;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void SetProperty(GDBusConnection* bus, StoreDeadline deadline,
                 const char* property, GVariant* value) {
  GVariant* reply =
      CallUnstarted(bus, deadline, kXfconf, kXfconfPath, kXfconf, "SetProperty",
                    g_variant_new("(ssv)", kChannel, property, value), "()");
  if (reply) g_variant_unref(reply);
}

}  // namespace

void WriteXfconfStore(const DesktopWallpaper& wallpaper, StoreSession& session,
                      StoreDeadline deadline) {
  // A style without its picture would restyle the old one.
  if (!wallpaper.path) return;
  GDBusConnection* bus = session.Bus();
  if (bus == nullptr || !NameHasOwner(bus, deadline, kXfconf)) return;
  GVariant* reply = CallUnstarted(
      bus, deadline, kXfconf, kXfconfPath, kXfconf, "GetAllProperties",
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
    } else if (EndsWith(name, "/image-style")) {
      SetProperty(bus, deadline, property,
                  g_variant_new_int32(ImageStyle(wallpaper.style)));
    }
  }
  g_variant_iter_free(properties);
  g_variant_unref(reply);
}

}  // namespace tapestrel
