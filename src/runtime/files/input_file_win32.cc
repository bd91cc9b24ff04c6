#include "runtime/files/input_file.h"

#include "platform/windows_api.h"
#include <winioctl.h>
#include "runtime/failure/failure.h"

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

size_t InputFile::ReadAt(uint64_t offset, char* into, size_t size) const {
  if (!is_open()) Raise(Err::kBadFileNameOrNumber);
  const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle_), into, want, &got, &at) &&
      GetLastError() != ERROR_HANDLE_EOF)
    Raise(Err::kDeviceIo);
  return got;
}

void InputFile::SkipHole() {
  if (!is_open()) return;
  HANDLE h = AsHandle(handle_);
  LARGE_INTEGER here{}, size{}, zero{};
  if (!SetFilePointerEx(h, zero, &here, FILE_CURRENT) ||
      !GetFileSizeEx(h, &size) || here.QuadPart >= size.QuadPart)
    return;
  FILE_ALLOCATED_RANGE_BUFFER query{}, range{};
  query.FileOffset = here;
  query.Length.QuadPart = size.QuadPart - here.QuadPart;
  DWORD got = 0;
  // Where this is not known (FAT; Wine answers ERROR_NOT_SUPPORTED) the
  // hole is read like any other bytes.
  if (!DeviceIoControl(h, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query,
                       &range, sizeof range, &got, nullptr) &&
      GetLastError() != ERROR_MORE_DATA)
    return;
  // No range left: a hole up to the end.
  const LARGE_INTEGER next = got < sizeof range ? size : range.FileOffset;
  if (next.QuadPart > here.QuadPart)
    SetFilePointerEx(h, next, nullptr, FILE_BEGIN);
}

uint64_t InputFile::Size() {
  if (!is_open()) Raise(Err::kBadFileNameOrNumber);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(handle_), &size)) Raise(Err::kDeviceIo);
  return static_cast<uint64_t>(size.QuadPart);
}

void InputFile::Close() {
  if (!is_open()) return;
  CloseHandle(AsHandle(handle_));
  handle_ = kClosed;
}

}  // namespace tapestrel
