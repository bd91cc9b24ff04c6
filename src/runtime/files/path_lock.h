// Runs that write one file take turns: while one run holds the lock of a
// path, another that asks for it waits, a few seconds at most, and then
// goes on without it, as if no other run were there. Nothing of the lock
// outlasts its holder: no file is made for it, and the system lets it go
// however the holder ends (path_lock_linux.cc, path_lock_win32.cc).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tapestrel {

// Longer than a run that holds it takes, stores included, on a busy machine.
inline constexpr std::chrono::seconds kPathLockWait{5};

class PathLock {
 public:
  // Never fails: a lock that cannot be had, in time or at all, is gone on
  // without.
  explicit PathLock(const std::string& path) noexcept;
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

  bool held() const { return handle_ != kNone; }

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;  // a descriptor, or a Windows handle
};

}  // namespace tapestrel
