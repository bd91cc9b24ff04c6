// Stands in for plasmashell on a private session bus: owns its name and
// answers its scripting call, keeping each script it is given in a file.
// With --silent it takes the call and never answers, as a hung shell.
//
// Usage: plasma_stand_in RECORD [--silent]
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kIntrospection[] =
    "<node><interface name='org.kde.PlasmaShell'>"
    "<method name='evaluateScript'><arg type='s' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "</interface></node>";

const char* record_path;
bool silent;
GList* unanswered;

void OnCall(GDBusConnection*, const char*, const char*, const char*,
            const char* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "evaluateScript") != 0) return;
  const char* script = nullptr;
  g_variant_get(parameters, "(&s)", &script);
  // Whole or not at all, so a reader never sees half a script.
  std::string temporary = std::string(record_path) + ".part";
  if (FILE* f = std::fopen(temporary.c_str(), "w")) {
    std::fputs(script, f);
    std::fclose(f);
    std::rename(temporary.c_str(), record_path);
  }
  if (silent) {
    unanswered = g_list_prepend(unanswered, invocation);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", ""));
}

void OnBus(GDBusConnection* bus, const char*, gpointer) {
  static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  g_dbus_connection_register_object(bus, "/PlasmaShell", info->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(info);
}

void OnLost(GDBusConnection*, const char*, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s RECORD [--silent]\n", argv[0]);
    return 2;
  }
  record_path = argv[1];
  silent = argc > 2 && std::strcmp(argv[2], "--silent") == 0;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.plasmashell",
                 G_BUS_NAME_OWNER_FLAGS_NONE, OnBus, nullptr, OnLost, loop,
                 nullptr);
  g_main_loop_run(loop);
  return 0;
}
