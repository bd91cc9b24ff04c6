#include "platform/linux/store_writers.h"

namespace tapestrel {

GVariant* CallUnstarted(GDBusConnection* bus, StoreDeadline deadline,
                        const char* name, const char* path,
                        const char* interface, const char* method,
                        GVariant* args, const char* reply) {
  const int left = MillisecondsLeft(deadline);
  if (left == 0) {
    g_variant_unref(g_variant_ref_sink(args));
    return nullptr;
  }
  return g_dbus_connection_call_sync(bus, name, path, interface, method, args,
                                     reply ? G_VARIANT_TYPE(reply) : nullptr,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, left,
                                     nullptr, nullptr);
}

bool NameHasOwner(GDBusConnection* bus, StoreDeadline deadline,
                  const char* name) {
  GVariant* reply =
      CallUnstarted(bus, deadline, "org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "NameHasOwner", g_variant_new("(s)", name), "(b)");
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace tapestrel
