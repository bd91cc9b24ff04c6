#include "runtime/files/atomic_file.h"

#include <cstdint>
#include <random>

#include "platform/windows_api.h"
#include "runtime/failure/failure.h"

namespace tapestrel {

struct AtomicFile::State {
  std::string target;
  std::string temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  bool committed = false;

  ~State() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!committed && !temp.empty()) DeleteFileA(temp.c_str());
  }
};

namespace {

// WriteFile takes a 32-bit count; smaller pieces also keep Wine's pipes and
// network shares happy.
constexpr DWORD kMaxPiece = 16u << 20;

Err PathFailure(DWORD error) {
  return FailureOfWindowsError(FileOp::kReplace, error);
}

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

std::string RandomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  static std::mt19937 generator{static_cast<uint32_t>(now.QuadPart) ^
                                (GetCurrentProcessId() << 16)};
  std::uniform_int_distribution<size_t> pick(0, sizeof(kChars) - 2);
  std::string suffix(6, ' ');
  for (char& c : suffix) c = kChars[pick(generator)];
  return suffix;
}

}  // namespace

AtomicFile::AtomicFile() = default;
AtomicFile::~AtomicFile() = default;

void AtomicFile::Open(const std::string& target) {
  state_.reset();
  if (target.empty()) Raise(Err::kPathNotFound);
  if (target.find('\0') != std::string::npos)
    Raise(Err::kBadFileNameOrNumber);

  auto state = std::make_unique<State>();
  state->target = target;
  DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) Raise(PathFailure(error));
  } else if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
    // Only a plain file is replaced: a folder or a device stays as it is.
    Raise(Err::kPathFileAccess);
  } else if (attributes & FILE_ATTRIBUTE_READONLY) {
    // Windows refuses to move over a read-only file; Wine on a Unix folder
    // would not, so the check is made here for both.
    Raise(Err::kPermissionDenied);
  }
  size_t cut = target.size();
  while (cut > 0 && !IsSeparator(target[cut - 1])) --cut;
  std::string name = target.substr(cut);
  if (name.empty()) Raise(Err::kPathNotFound);

  // A long name is shortened so that the temporary name stays legal.
  std::string stem = target.substr(0, cut) + name.substr(0, 200) + ".tmp-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = stem + RandomSuffix();
    HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      Raise(PathFailure(error));
    }
    state->file = file;
    state->temp = std::move(temp);
    break;
  }
  if (state->file == INVALID_HANDLE_VALUE) Raise(Err::kPathFileAccess);
  state_ = std::move(state);
}

void AtomicFile::Write(const void* data, size_t size) {
  if (!state_ || state_->file == INVALID_HANDLE_VALUE)
    Raise(Err::kBadFileNameOrNumber);
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    DWORD piece = size > kMaxPiece ? kMaxPiece : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(state_->file, p, piece, &written, nullptr) || written == 0)
      Raise(Err::kDeviceIo);
    p += written;
    size -= written;
  }
}

void AtomicFile::Commit() {
  if (!state_ || state_->file == INVALID_HANDLE_VALUE)
    Raise(Err::kBadFileNameOrNumber);
  if (!FlushFileBuffers(state_->file)) Raise(Err::kDeviceIo);
  HANDLE file = state_->file;
  state_->file = INVALID_HANDLE_VALUE;
  if (!CloseHandle(file)) Raise(Err::kDeviceIo);
  // Not ReplaceFile: some of its failures leave neither file in place.
  if (!MoveFileExA(state_->temp.c_str(), state_->target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    Raise(PathFailure(GetLastError()));
  state_->committed = true;
}

}  // namespace tapestrel
