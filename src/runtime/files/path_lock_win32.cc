// The lock is a named mutex, its name made of the file's full path as the
// file system matches names, without regard to case; it lives only while a
// run has it open, and one whose holder ended without letting go is had at
// once. Global, so that runs in other sessions of the machine take turns
// too.
#include "runtime/files/path_lock.h"

#include "platform/windows_api.h"

#include <new>
#include <string>
#include <vector>

namespace tapestrel {
namespace {

// A mutex's name may not hold a backslash, nor be as long as a path may:
// the path's FNV-1a hash stands for it.
bool NameFor(const std::string& path, std::wstring& name) {
  const int units =
      MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (units <= 0) return false;
  std::vector<wchar_t> wide(static_cast<size_t>(units));
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), units);
  const DWORD size = GetFullPathNameW(wide.data(), 0, nullptr, nullptr);
  if (size == 0) return false;
  std::vector<wchar_t> full(size);
  const DWORD length =
      GetFullPathNameW(wide.data(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return false;
  CharUpperBuffW(full.data(), length);
  uint64_t hash = 0xcbf29ce484222325u;
  for (DWORD i = 0; i < length; ++i) {
    hash = (hash ^ (full[i] & 0xff)) * 0x100000001b3u;
    hash = (hash ^ (full[i] >> 8)) * 0x100000001b3u;
  }
  name = L"Global\\Tapestrel bitmap ";
  for (int shift = 60; shift >= 0; shift -= 4)
    name += L"0123456789abcdef"[(hash >> shift) & 0xf];
  return true;
}

}  // namespace

PathLock::PathLock(const std::string& path) noexcept {
  if (path.empty() || path.find('\0') != std::string::npos) return;
  std::wstring name;
  try {
    if (!NameFor(path, name)) return;
  } catch (const std::bad_alloc&) {
    return;
  }
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return;
  const auto wait =
      std::chrono::duration_cast<std::chrono::milliseconds>(kPathLockWait);
  const DWORD waited =
      WaitForSingleObject(mutex, static_cast<DWORD>(wait.count()));
  // Abandoned: its holder ended holding it, and it is ours now.
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    handle_ = reinterpret_cast<intptr_t>(mutex);
  } else {
    CloseHandle(mutex);
  }
}

PathLock::~PathLock() {
  if (!held()) return;
  HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

}  // namespace tapestrel
