#include "runtime/input_file.h"

#include "platform/windows_api.h"
#include "runtime/failure.h"

namespace tapestrel {
namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

InputFile::~InputFile() { Close(); }

void InputFile::Open(const std::string& path) {
  if (is_open()) Raise(Err::kPathFileAccess);
  if (path.empty() || path.find('\0') != std::string::npos)
    Raise(Err::kFileNotFound);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Windows answers a folder as if access were denied.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
      Raise(Err::kPathFileAccess);
    Raise(FailureOfWindowsError(FileOp::kOpenToRead, error));
  }
  // Not a pipe or a device: reading those could wait, or never end.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    Raise(Err::kPathFileAccess);
  }
  handle_ = reinterpret_cast<intptr_t>(h);
}

size_t InputFile::Read(char* into, size_t size) {
  if (!is_open()) Raise(Err::kBadFileNameOrNumber);
  const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle_), into, want, &got, nullptr))
    Raise(Err::kDeviceIo);
  return got;
}

// Windows can tell allocated ranges (FSCTL_QUERY_ALLOCATED_RANGES), but not
// under Wine; the bytes of a hole are read like any others.
void InputFile::SkipHole() {}

void InputFile::Close() {
  if (!is_open()) return;
  CloseHandle(AsHandle(handle_));
  handle_ = kClosed;
}

}  // namespace tapestrel
