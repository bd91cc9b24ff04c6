// The program's helper that writes the wallpaper into the desktop's own
// settings stores. A process of its own, which the program ends at the
// stores' deadline, so that nothing met here can hold the run or end it.
//   tapestrel-stores MILLISECONDS BUS-ADDRESS URI tiled|centred|none [PATH]
// PATH is left out when it is not UTF-8.
#include <sys/resource.h>

#include <cstdlib>

#include "platform/linux/store_writers.h"

int main(int argc, char** argv) {
  using namespace tapestrel;
  if (argc != 5 && argc != 6) return 2;
  const StoreDeadline deadline = std::chrono::steady_clock::now() +
                                 std::chrono::milliseconds(std::atoi(argv[1]));
  // GLib ends a process that cannot have a thread; no core file is left in
  // the user's folder for it.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // dconf finds the bus through the environment: the same bus, never one it
  // would launch.
  setenv("DBUS_SESSION_BUS_ADDRESS", argv[2], 1);

  DesktopWallpaper wallpaper{std::nullopt, argv[3], StyleFromWord(argv[4])};
  if (argc == 6) wallpaper.path = argv[5];

  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      argv[2],
      static_cast<GDBusConnectionFlags>(
          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus == nullptr) return 1;
  // The files first: they cannot hang, and a service that does not answer
  // would leave them for the deadline to cut off.
  WritePcmanfmStores(wallpaper);
  WriteGSettingsStores(wallpaper, deadline);
  WriteXfconfStore(bus, wallpaper, deadline);
  WritePlasmaStore(bus, wallpaper, deadline);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return 0;
}
