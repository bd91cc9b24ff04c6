#include "platform/linux/desktop_stores.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "platform/linux/desktop_store.h"

namespace tapestrel {
namespace {

constexpr char kDesktopKey[] = "HKEY_CURRENT_USER\\Control Panel\\Desktop";

// What one open handle of the Desktop key has stored so far.
struct Stored {
  std::optional<std::string> wallpaper;
  std::optional<std::string> tile;
};

struct Handles {
  std::mutex mutex;
  std::map<HKEY, Stored> stored;
};

Handles& Open() {
  static auto* handles = new Handles;
  return *handles;
}

// Keys and value names match without regard to case, as in the registry.
bool SameName(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// A line 1 that is relative names a file in the current folder.
std::optional<std::string> Absolute(const std::string& path) {
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
  std::string rest = path;
  while (rest.rfind("./", 0) == 0) rest.erase(0, 2);
  std::string folder = cwd;
  if (folder.back() != '/') folder += '/';
  return folder + rest;
}

// The session bus as GLib would find it, without ever launching one: no
// address and no socket in the runtime folder mean no desktop session.
std::optional<std::string> SessionBusAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) {
    if (std::string(address).find("autolaunch:") != std::string::npos)
      return std::nullopt;
    return address;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return std::nullopt;
  std::string socket = std::string(runtime) + "/bus";
  struct stat info;
  if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
      info.st_uid != geteuid())
    return std::nullopt;
  char* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string result = std::string("unix:path=") + escaped;
  g_free(escaped);
  return result;
}

GDBusConnection* ConnectToSession() {
  std::optional<std::string> address = SessionBusAddress();
  if (!address) return nullptr;
  return g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(
          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

void WriteStores(const Stored& stored) {
  // An empty Wallpaper would clear the desktop's picture; the desktop keeps
  // the one it has rather than lose it to an empty file list.
  if (!stored.wallpaper || stored.wallpaper->empty()) return;
  std::optional<std::string> path = Absolute(*stored.wallpaper);
  if (!path) return;
  char* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  if (uri == nullptr) return;
  DesktopWallpaper wallpaper{std::nullopt, uri, std::nullopt};
  g_free(uri);
  if (g_utf8_validate(path->data(), static_cast<gssize>(path->size()), nullptr))
    wallpaper.path = *path;
  if (stored.tile)
    wallpaper.style =
        *stored.tile == "1" ? WallpaperStyle::kTiled : WallpaperStyle::kCentred;

  // Every store lives in the user's session; without one, none is touched.
  GDBusConnection* bus = ConnectToSession();
  if (bus == nullptr) return;
  WriteGSettingsStores(wallpaper);
  WriteXfconfStore(bus, wallpaper);
  WritePlasmaStore(bus, wallpaper);
  WritePcmanfmStores(wallpaper);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace

void NoteStoredValue(HKEY key, const std::string& key_path,
                     const std::string& name, DWORD type, const BYTE* data,
                     DWORD size) {
  if (type != REG_SZ || !SameName(key_path, kDesktopKey)) return;
  std::string text;
  if (data) text.assign(reinterpret_cast<const char*>(data), size);
  text.resize(std::min(text.size(), text.find('\0')));
  std::lock_guard lock(Open().mutex);
  if (SameName(name, "Wallpaper")) Open().stored[key].wallpaper = text;
  if (SameName(name, "TileWallpaper")) Open().stored[key].tile = text;
}

void NoteClosedKey(HKEY key) {
  Stored stored;
  {
    std::lock_guard lock(Open().mutex);
    auto found = Open().stored.find(key);
    if (found == Open().stored.end()) return;
    stored = found->second;
    Open().stored.erase(found);
  }
  WriteStores(stored);
}

}  // namespace tapestrel
