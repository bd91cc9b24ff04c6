#include "platform/linux/store_writers.h"

#include <utility>

namespace tapestrel {

StoreSession::StoreSession(std::string bus_address)
    : address_(std::move(bus_address)) {}

StoreSession::~StoreSession() {
  if (bus_ == nullptr) return;
  // What was sent must reach the bus before the store's process ends.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

GDBusConnection* StoreSession::Bus() {
  if (tried_) return bus_;
  tried_ = true;
  bus_ = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(
          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  return bus_;
}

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
