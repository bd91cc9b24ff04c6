// The desktop settings stores' interface: what every store is given, the
// stores, and what they share. The helper tapestrel-stores runs each store
// of its table in a process of its own, all under one deadline.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>

namespace tapestrel {

// Each store turns the style into its desktop's own word with a switch that
// has no default, so that a style none of them knows fails to compile.
enum class WallpaperStyle { kTiled, kCentred };

struct DesktopWallpaper {
  // Absolute; none when it is not UTF-8, which keys of text cannot hold.
  std::optional<std::string> path;
  std::string uri;  // file:// form, escaped, so any path has one
  WallpaperStyle style;
};

// One bound for every store of a run together: a store gives up at it, and
// whatever has not ended by then is ended.
using StoreDeadline = std::chrono::steady_clock::time_point;

// What is left of it, 0 once it has passed.
inline int MillisecondsLeft(StoreDeadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The user's session as the stores share it: its bus, connected when a
// store first asks for it, so that a store that needs none is never held by
// a bus that does not answer.
class StoreSession {
 public:
  explicit StoreSession(std::string bus_address);
  ~StoreSession();
  StoreSession(const StoreSession&) = delete;
  StoreSession& operator=(const StoreSession&) = delete;

  // Null when the bus cannot be reached.
  GDBusConnection* Bus();

 private:
  std::string address_;
  GDBusConnection* bus_ = nullptr;
  bool tried_ = false;
};

// One signature for every store. Each gives up at `deadline`, and starts no
// desktop that is not running.
using StoreWriter = void (*)(const DesktopWallpaper& wallpaper,
                             StoreSession& session, StoreDeadline deadline);

// The GSettings schemas of GNOME, Budgie, Cinnamon and MATE that are
// installed, through the default backend when it keeps what it is given.
void WriteGSettingsStore(const DesktopWallpaper& wallpaper,
                         StoreSession& session, StoreDeadline deadline);

// XFCE's xfce4-desktop channel, when xfconfd owns its name on the bus.
void WriteXfconfStore(const DesktopWallpaper& wallpaper, StoreSession& session,
                      StoreDeadline deadline);

// Every KDE Plasma desktop, through plasmashell's scripting interface, when
// it runs on the bus.
void WritePlasmaStore(const DesktopWallpaper& wallpaper, StoreSession& session,
                      StoreDeadline deadline);

// The desktop settings files of the user's pcmanfm-qt (LXQt) and pcmanfm
// (LXDE) profiles, and each of the two that runs as this session's desktop,
// told with its own command line.
void WritePcmanfmStore(const DesktopWallpaper& wallpaper, StoreSession& session,
                       StoreDeadline deadline);

// sway's outputs, through its IPC socket, when the session has one.
void WriteSwayStore(const DesktopWallpaper& wallpaper, StoreSession& session,
                    StoreDeadline deadline);

// A bus call that never starts a service: a desktop that is not running is
// not started by us. It waits only for what is left of the stores' bound.
// The reply, of type `reply` (none when null), or null.
GVariant* CallUnstarted(GDBusConnection* bus, StoreDeadline deadline,
                        const char* name, const char* path,
                        const char* interface, const char* method,
                        GVariant* args, const char* reply);

// Whether a program owns bus name `name` now.
bool NameHasOwner(GDBusConnection* bus, StoreDeadline deadline,
                  const char* name);

}  // namespace tapestrel
