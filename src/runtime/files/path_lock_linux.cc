// The lock is an advisory one on the folder the file is in: the file itself
// is replaced by every save, which would leave a lock on it with the file
// that went, and a lock file of our own would stay in the user's folder.
// Runs writing other files of one folder take turns too, which costs only
// their wait.
#include "runtime/files/path_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace tapestrel {

PathLock::PathLock(const std::string& path) noexcept {
  if (path.empty() || path.find('\0') != std::string::npos) return;
  const size_t slash = path.rfind('/');
  std::string folder;
  try {
    folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  } catch (const std::bad_alloc&) {
    return;
  }
  // Not inherited: a helper the run starts must not hold the lock after it.
  const int fd =
      open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  // flock has no bound of its own: the lock is tried again, more slowly as
  // the wait goes on, until it is had or the bound passes.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kPathLockWait;
  for (auto pause = std::chrono::milliseconds(1);;
       pause = std::min(2 * pause, std::chrono::milliseconds(20))) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      handle_ = fd;
      return;
    }
    if ((errno != EWOULDBLOCK && errno != EINTR) ||
        Clock::now() + pause > deadline)
      break;
    std::this_thread::sleep_for(pause);
  }
  close(fd);
}

// Closing the folder lets the lock go.
PathLock::~PathLock() {
  if (held()) close(static_cast<int>(handle_));
}

}  // namespace tapestrel
