// LXQt's pcmanfm-qt and LXDE's pcmanfm draw the desktop from their own
// settings files, which they read when they start and write back when they
// end. So each profile's file the user has is changed where it is, and
// each of the two programs that runs as this session's desktop is also
// told with its own command line, which shows the pick at once and becomes
// what it writes back.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/pcmanfm_settings.h"
#include "platform/linux/settings_file.h"
#include "platform/linux/store_writers.h"

namespace tapestrel {
namespace {

bool IsQtSettings(const std::string& name) { return name == "settings.conf"; }

bool IsDesktopItems(const std::string& name) {
  return name.rfind("desktop-items-", 0) == 0 && name.size() > 19 &&
         name.compare(name.size() - 5, 5, ".conf") == 0;
}

// Both programs' word for the style.
const char* ModeOf(WallpaperStyle style) {
  switch (style) {
    case WallpaperStyle::kTiled:
      return "tile";
    case WallpaperStyle::kCentred:
      return "center";
  }
  return nullptr;
}

std::string ReadProcFile(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() > (1 << 20)) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

std::vector<std::string> NulSeparated(const std::string& text) {
  std::vector<std::string> parts;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

bool IsOurs(pid_t pid) {
  struct stat info;
  const std::string path = "/proc/" + std::to_string(pid);
  return stat(path.c_str(), &info) == 0 && info.st_uid == geteuid();
}

// A variable of a process's environment; none when it has none.
std::optional<std::string> VariableOf(pid_t pid, const std::string& name) {
  for (const std::string& entry : NulSeparated(ReadProcFile(pid, "environ")))
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  return std::nullopt;
}

std::optional<std::string> OurVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// pcmanfm-qt's first instance owns this name on the session bus, and every
// later one hands it its command line there.
std::optional<pid_t> RunningPcmanfmQt(StoreSession& session,
                                      StoreDeadline deadline) {
  GDBusConnection* bus = session.Bus();
  if (bus == nullptr) return std::nullopt;
  GVariant* reply = CallUnstarted(
      bus, deadline, "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", "org.pcmanfm.PCManFM"), "(u)");
  if (reply == nullptr) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  if (pid == 0 || pid > INT32_MAX) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// pcmanfm's first instance listens on a socket its later ones find by the
// display and the runtime folder; so does its desktop's process, found by
// its name among this user's processes.
std::optional<pid_t> RunningPcmanfm(StoreSession&, StoreDeadline) {
  const std::optional<std::string> display = OurVariable("DISPLAY");
  if (!display || display->empty()) return std::nullopt;
  const std::optional<std::string> runtime = OurVariable("XDG_RUNTIME_DIR");
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::optional<pid_t> found;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || !IsOurs(static_cast<pid_t>(pid))) continue;
    if (ReadProcFile(static_cast<pid_t>(pid), "comm") != "pcmanfm\n") continue;
    if (VariableOf(static_cast<pid_t>(pid), "DISPLAY") == display &&
        VariableOf(static_cast<pid_t>(pid), "XDG_RUNTIME_DIR") == runtime) {
      found = static_cast<pid_t>(pid);
      break;
    }
  }
  closedir(proc);
  return found;
}

struct Program {
  const char* command;  // on the PATH
  const char* folder;   // its profiles, under the user's config folder
  bool (*is_settings)(const std::string& name);
  PcmanfmSettings settings;
  // The process of this session's instance, when one runs.
  std::optional<pid_t> (*running)(StoreSession& session,
                                  StoreDeadline deadline);
  // pcmanfm-qt, told a mode, shows it but saves its file with the mode it
  // had: the file is changed again after it.
  bool saves_its_own_mode;
};

constexpr Program kPrograms[] = {
    {"pcmanfm-qt", "pcmanfm-qt", IsQtSettings, PcmanfmSettings::kLxqt,
     RunningPcmanfmQt, true},
    {"pcmanfm", "pcmanfm", IsDesktopItems, PcmanfmSettings::kLxde,
     RunningPcmanfm, false},
};

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(dir);
  return names;
}

// One settings file, under its program's lock where it takes one.
void Edit(const std::string& path, const Program& program,
          const DesktopWallpaper& wallpaper, StoreDeadline deadline) {
  std::optional<QtSettingsLock> lock;
  if (program.settings == PcmanfmSettings::kLxqt) {
    lock.emplace(path, deadline);
    if (!lock->held()) return;
  }
  const std::optional<SettingsFile> file = SettingsFile::Read(path);
  if (!file) return;
  const std::optional<std::string> text = EditPcmanfmSettings(
      program.settings, file->text(), *wallpaper.path, ModeOf(wallpaper.style));
  if (text && *text != file->text()) file->Replace(*text);
}

// The profile a desktop's process was started with: its --profile, or
// the program's default.
std::optional<std::string> DesktopProfile(pid_t pid) {
  const std::vector<std::string> argv =
      NulSeparated(ReadProcFile(pid, "cmdline"));
  bool desktop = false;
  std::string profile = "default";
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--desktop") desktop = true;
    if ((arg == "--profile" || arg == "-p") && i + 1 < argv.size())
      profile = argv[++i];
    else if (arg.rfind("--profile=", 0) == 0)
      profile = arg.substr(10);
    else if (arg.rfind("-p", 0) == 0 && arg.size() > 2 && arg[2] != '-')
      profile = arg.substr(2);
  }
  if (!desktop || profile.empty() || profile.find('/') != std::string::npos ||
      profile == "." || profile == "..")
    return std::nullopt;
  return profile;
}

// Runs `argv` (found on the PATH, never through a shell) to its end or
// the deadline; whether it ended well.
bool RunToEnd(std::vector<std::string> argv, StoreDeadline deadline) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t child;
  if (posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) !=
      0)
    return false;
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  int ready = 0;
  if (ended >= 0) {
    pollfd done{ended, POLLIN, 0};
    do {
      ready = poll(&done, 1, MillisecondsLeft(deadline));
    } while (ready < 0 && errno == EINTR);
    close(ended);
  }
  if (ready <= 0) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return ready > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void WritePcmanfmStore(const DesktopWallpaper& wallpaper, StoreSession& session,
                       StoreDeadline deadline) {
  // These files hold a plain path, which needs to be UTF-8.
  if (!wallpaper.path) return;
  const std::string config = g_get_user_config_dir();
  for (const Program& program : kPrograms) {
    const std::string folder = config + "/" + program.folder;
    for (const std::string& profile : Entries(folder))
      for (const std::string& name : Entries(folder + "/" + profile))
        if (program.is_settings(name))
          Edit(folder + "/" + profile + "/" + name, program, wallpaper,
               deadline);
  }
  for (const Program& program : kPrograms) {
    const std::optional<pid_t> pid = program.running(session, deadline);
    if (!pid || !IsOurs(*pid)) continue;
    const std::optional<std::string> profile = DesktopProfile(*pid);
    if (!profile) continue;
    const bool told =
        RunToEnd({program.command, "--profile=" + *profile,
                  "--set-wallpaper=" + *wallpaper.path,
                  std::string("--wallpaper-mode=") + ModeOf(wallpaper.style)},
                 deadline);
    if (told && program.saves_its_own_mode)
      Edit(config + "/" + program.folder + "/" + *profile + "/settings.conf",
           program, wallpaper, deadline);
  }
}

}  // namespace tapestrel
