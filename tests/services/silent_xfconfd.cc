// A stand-in for xfconfd that is wedged: it lists an xfce4-desktop channel
// of many workspaces, but never answers a write.
#include <gio/gio.h>

#include <string>

namespace {

constexpr char kInterface[] = R"(<node>
  <interface name="org.xfce.Xfconf">
    <method name="GetAllProperties">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="out"/>
    </method>
    <method name="SetProperty">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="in"/>
    </method>
  </interface>
</node>)";
constexpr int kWorkspaces = 24;
constexpr guint32 kDoNotQueue = 4;

void OnCall(GDBusConnection*, const char*, const char*, const char*,
            const char* method, GVariant*, GDBusMethodInvocation* invocation,
            gpointer) {
  if (g_strcmp0(method, "GetAllProperties") != 0) {
    g_object_ref(invocation);  // held, never answered
    return;
  }
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  for (int i = 0; i < kWorkspaces; ++i) {
    const std::string name = "/backdrop/screen0/monitor0/workspace" +
                             std::to_string(i) + "/last-image";
    g_variant_builder_add(&properties, "{sv}", name.c_str(),
                          g_variant_new_string("/old.png"));
  }
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(a{sv})", &properties));
}

}  // namespace

int main() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 1;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
  if (g_dbus_connection_register_object(bus, "/org/xfce/Xfconf",
                                        node->interfaces[0], &vtable, nullptr,
                                        nullptr, nullptr) == 0)
    return 1;
  // The name is taken once the object answers, so a test that waits for
  // its owner finds it ready.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.xfce.Xfconf", kDoNotQueue),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return 1;
  g_variant_unref(reply);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
