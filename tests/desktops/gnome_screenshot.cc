// Takes a screenshot of a GNOME Shell session through the shell's own
// screenshot call. The shell answers only a caller that owns one of the
// names of its screenshot tools, so this one owns such a name on the
// session bus first, as the desktop's screenshot tool does.
//
// Usage: gnome_screenshot FILE
#include <gio/gio.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "gnome_screenshot: %s\n", error->message);
    return 1;
  }
  // 1: the name is ours now.
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.gnome.Screenshot", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  guint32 reply = 0;
  if (owned != nullptr) {
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
  }
  if (reply != 1) {
    std::fprintf(stderr,
                 "gnome_screenshot: org.gnome.Screenshot not owned%s%s\n",
                 error ? ": " : "", error ? error->message : "");
    return 1;
  }
  GVariant* shot = g_dbus_connection_call_sync(
      bus, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
      "org.gnome.Shell.Screenshot", "Screenshot",
      g_variant_new("(bbs)", FALSE, FALSE, argv[1]), G_VARIANT_TYPE("(bs)"),
      G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
  if (shot == nullptr) {
    std::fprintf(stderr, "gnome_screenshot: %s\n", error->message);
    return 1;
  }
  gboolean taken = FALSE;
  g_variant_get(shot, "(b&s)", &taken, nullptr);
  g_variant_unref(shot);
  g_object_unref(bus);
  return taken ? 0 : 1;
}
