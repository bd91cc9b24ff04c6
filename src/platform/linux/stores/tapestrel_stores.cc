// The program's helper that writes the wallpaper into the desktop's own
// settings stores. A process group of its own, which the program ends at the
// stores' deadline, so that nothing met here can hold the run or end it.
//   tapestrel-stores MILLISECONDS BUS-ADDRESS URI TILEWALLPAPER [PATH]
// TILEWALLPAPER is the text the Desktop key was given; PATH is left out when
// it is not UTF-8.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/store_writers.h"

namespace tapestrel {
namespace {

struct DesktopStore {
  const char* name;
  StoreWriter write;
};

// Each runs in a process of its own, all at once, so that one that waits
// on a desktop that does not answer holds none of the others.
constexpr DesktopStore kStores[] = {
    {"GSettings: GNOME, Budgie, Cinnamon, MATE", WriteGSettingsStore},
    {"xfconf: Xfce", WriteXfconfStore},
    {"plasmashell: KDE Plasma", WritePlasmaStore},
    {"pcmanfm-qt and pcmanfm: LXQt, LXDE", WritePcmanfmStore},
    {"sway", WriteSwayStore},
};

// Waits for the stores' processes until they have all ended or the
// deadline has passed; false when one is still running.
bool AllEnded(std::vector<pid_t>& running, StoreDeadline deadline) {
  std::vector<pollfd> ends;
  for (pid_t child : running) {
    // The system call itself: some glibc 2.36 headers declare pidfd_open
    // without C linkage.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (fd >= 0) ends.push_back({fd, POLLIN, 0});
  }
  size_t left = ends.size();
  while (left > 0) {
    const int ready =
        poll(ends.data(), ends.size(), MillisecondsLeft(deadline));
    if (ready == 0) break;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (pollfd& end : ends)
      if (end.fd >= 0 && end.revents != 0) {
        close(end.fd);
        end.fd = -1;
        --left;
      }
  }
  for (pollfd& end : ends)
    if (end.fd >= 0) close(end.fd);
  return left == 0 && ends.size() == running.size();
}

}  // namespace
}  // namespace tapestrel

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

  // The Windows contract: "1" tiles, any other text centres.
  const DesktopWallpaper wallpaper{
      argc == 6 ? std::optional<std::string>(argv[5]) : std::nullopt, argv[3],
      std::strcmp(argv[4], "1") == 0 ? WallpaperStyle::kTiled
                                     : WallpaperStyle::kCentred};

  // Nothing of GLib's is made before the processes are: each connects to
  // the bus itself, if its store needs it.
  std::vector<pid_t> running;
  for (const DesktopStore& store : kStores) {
    const pid_t child = fork();
    if (child == 0) {
      {
        StoreSession session(argv[2]);
        store.write(wallpaper, session, deadline);
      }
      _exit(0);
    }
    if (child > 0) {
      running.push_back(child);
    } else {
      // Without a process to be had, the store runs here, before the ones
      // after it.
      StoreSession session(argv[2]);
      store.write(wallpaper, session, deadline);
    }
  }
  if (!AllEnded(running, deadline)) {
    // Leading its group, as the program starts it, this process ends the
    // stores, what they started, and itself together, even when the
    // program is gone.
    if (getpgrp() == getpid()) kill(0, SIGKILL);
    for (pid_t child : running) kill(child, SIGKILL);
  }
  for (pid_t child : running) waitpid(child, nullptr, 0);
  return 0;
}
