#include "platform/linux/desktop_key_handoff.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/desktop_key_handoff_testing.h"
#include "platform/linux/store_writers.h"

namespace tapestrel {
namespace {

constexpr char kDesktopKey[] = "HKEY_CURRENT_USER\\Control Panel\\Desktop";
constexpr auto kStoresBound = std::chrono::milliseconds(2000);

// What one open handle of the Desktop key has stored so far: each value's
// text, none where a value held a null inside it, which no store is given.
struct Stored {
  std::optional<std::string> wallpaper;
  std::optional<std::string> tile_wallpaper;
};

// Every open handle of the Desktop key that has stored a value.
struct OpenDesktopKeys {
  std::mutex mutex;
  std::map<HKEY, Stored> stored;
};

OpenDesktopKeys& DesktopKeys() {
  static auto* keys = new OpenDesktopKeys;
  return *keys;
}

// Keys and value names match without regard to case, as in the registry.
bool SameName(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// The stores' bound. The tests shorten it, to meet a desktop that never
// answers without waiting for it; it is never made longer.
std::chrono::milliseconds StoresBound() {
  const char* shorter = std::getenv("TAPESTREL_STORES_BOUND_MS");
  if (shorter == nullptr) return kStoresBound;
  char* end = nullptr;
  const long ms = std::strtol(shorter, &end, 10);
  if (end == shorter || *end != '\0' || ms <= 0 || ms > kStoresBound.count())
    return kStoresBound;
  return std::chrono::milliseconds(ms);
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

// The desktop shows the file the stores name: a path where the save
// failed, or where no bitmap is, would leave it showing nothing.
bool NamesABitmap(const std::string& path) {
  const int fd =
      open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  char magic[2];
  const bool bitmap = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      read(fd, magic, sizeof magic) == sizeof magic &&
                      magic[0] == 'B' && magic[1] == 'M';
  close(fd);
  return bitmap;
}

std::string& StoreWriterForTesting() {
  static auto* path = new std::string;
  return *path;
}

// The helper that writes the stores: beside the program in a build, under
// ../lib/tapestrel once installed, as the gtk module is.
std::optional<std::string> StoreWriter() {
  if (!StoreWriterForTesting().empty()) return StoreWriterForTesting();
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::nullopt;
  std::string folder(self, static_cast<size_t>(n));
  folder.erase(folder.rfind('/') + 1);
  for (const char* place : {"", "../lib/tapestrel/"}) {
    std::string path = folder + place + "tapestrel-stores";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

// The stores are written by a helper process, ended at the deadline, so
// that nothing they meet can hold the run or end it: a bus that is stopped
// never finishes its handshake, and a service may never answer; GLib ends
// the process where it cannot have a thread, as under a nearly spent
// process limit; GLib and dconf warn on standard error, where only the
// run's own reports belong. A process started afresh, as a forked copy of
// this one would lack the threads GLib keeps for the gtk backend. It leads a
// process group of its own, with its stores and the programs they start,
// and the group is ended whole when the helper has ended or the deadline
// has passed, so nothing it started outlives the run. Without a process to
// be had, no store is written.
void RunStoreWriter(StoreDeadline deadline, std::vector<std::string> args) {
  const std::optional<std::string> writer = StoreWriter();
  if (!writer) return;
  args.insert(args.begin(),
              {*writer, std::to_string(MillisecondsLeft(deadline))});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return;
  }
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t child;
  const int spawned =
      posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return;
  // The system call itself: some glibc 2.36 headers declare pidfd_open
  // without C linkage.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (ended >= 0) {
    pollfd done{ended, POLLIN, 0};
    while (poll(&done, 1, MillisecondsLeft(deadline)) < 0 && errno == EINTR) {
    }
    close(ended);
  }
  // Before the helper is reaped, while the group still bears its number.
  kill(-child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void WriteStores(const Stored& stored) {
  // The desktop is given the picture and its style together, or nothing:
  // an open that stored one of them alone, as after a failed save, leaves
  // the desktop as it was. An empty Wallpaper would clear the desktop's
  // picture; the desktop keeps the one it has rather than lose it to an
  // empty file list.
  if (!stored.wallpaper || !stored.tile_wallpaper || stored.wallpaper->empty())
    return;
  std::optional<std::string> path = Absolute(*stored.wallpaper);
  if (!path || !NamesABitmap(*path)) return;
  // Every store lives in the user's session; without one, none is touched.
  const std::optional<std::string> address = SessionBusAddress();
  if (!address) return;
  char* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  if (uri == nullptr) return;
  std::vector<std::string> args = {*address, uri, *stored.tile_wallpaper};
  g_free(uri);
  // Keys of text cannot hold a path that is not UTF-8: the URI alone goes.
  if (g_utf8_validate(path->data(), static_cast<gssize>(path->size()), nullptr))
    args.push_back(*path);
  RunStoreWriter(std::chrono::steady_clock::now() + StoresBound(),
                 std::move(args));
}

}  // namespace

void SetStoreWriterForTesting(const std::string& path) {
  StoreWriterForTesting() = path;
}

void NoteStoredValue(HKEY key, const std::string& key_path,
                     const std::string& name, DWORD type, const BYTE* data,
                     DWORD size) {
  if (type != REG_SZ || !SameName(key_path, kDesktopKey)) return;
  std::string text;
  if (data) text.assign(reinterpret_cast<const char*>(data), size);
  // The text ends at its terminating nulls; a null with text after it is a
  // value no store may be given, cut short or whole.
  const size_t end = std::min(text.size(), text.find('\0'));
  std::optional<std::string> value;
  if (text.find_first_not_of('\0', end) == std::string::npos)
    value = text.substr(0, end);
  std::lock_guard lock(DesktopKeys().mutex);
  if (SameName(name, "Wallpaper")) DesktopKeys().stored[key].wallpaper = value;
  if (SameName(name, "TileWallpaper"))
    DesktopKeys().stored[key].tile_wallpaper = value;
}

void NoteClosedKey(HKEY key) {
  Stored stored;
  {
    std::lock_guard lock(DesktopKeys().mutex);
    auto found = DesktopKeys().stored.find(key);
    if (found == DesktopKeys().stored.end()) return;
    stored = found->second;
    DesktopKeys().stored.erase(found);
  }
  WriteStores(stored);
}

}  // namespace tapestrel
