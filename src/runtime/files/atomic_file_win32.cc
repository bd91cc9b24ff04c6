#include "runtime/files/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "platform/windows_api.h"
#include "runtime/failure/failure.h"

namespace tapestrel {

namespace {

// Flushes the file from a thread of its own while the rest is written:
// most of a flush's time is the device's, for whatever reached it since the
// last one, so the final flush finds only the last pieces. A failed flush is
// kept for the final one to report: under Wine the system may tell a write
// error only once, to whichever flush comes first.
class Flusher {
 public:
  ~Flusher() { Stop(); }

  // Asks for a flush of what is written so far; a flush under way covers
  // what was written before it began, so one more follows it.
  void Flush(HANDLE file) {
    if (thread_ == nullptr) {
      file_ = file;
      wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      if (wake_ != nullptr)
        thread_ = CreateThread(nullptr, 0, &Flusher::Run, this, 0, nullptr);
      if (thread_ == nullptr) return;  // the final flush does it all
    }
    SetEvent(wake_);
  }

  // Waits for a flush under way; true unless one failed.
  bool Stop() {
    if (thread_ != nullptr) {
      stopping_ = true;
      SetEvent(wake_);
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
      thread_ = nullptr;
    }
    if (wake_ != nullptr) CloseHandle(wake_);
    wake_ = nullptr;
    return !failed_;
  }

 private:
  static DWORD WINAPI Run(void* self) {
    auto* flusher = static_cast<Flusher*>(self);
    while (WaitForSingleObject(flusher->wake_, INFINITE) == WAIT_OBJECT_0 &&
           !flusher->stopping_)
      if (!FlushFileBuffers(flusher->file_)) flusher->failed_ = true;
    return 0;
  }

  HANDLE file_ = nullptr;
  HANDLE wake_ = nullptr;
  HANDLE thread_ = nullptr;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> failed_ = false;
};

}  // namespace

// The target and the temporary are named in the wide form that no length
// limit applies to, from their full paths: a temporary name beside a
// target of any length the system took is then legal, and no byte of a
// double-byte character is taken for a separator.
struct AtomicFile::State {
  std::wstring target;
  std::wstring temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  size_t unflushed = 0;  // bytes written since the last flush was asked for
  Flusher flusher;       // stopped before the file closes
  bool committed = false;

  ~State() {
    flusher.Stop();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!committed && !temp.empty()) DeleteFileW(temp.c_str());
  }
};

namespace {

// WriteFile takes a 32-bit count; smaller pieces also keep Wine's pipes and
// network shares happy.
constexpr DWORD kMaxPiece = 16u << 20;
// Written bytes between two flushes from the flushing thread.
constexpr size_t kFlushEvery = size_t{32} << 20;

Err PathFailure(DWORD error) {
  return FailureOfWindowsError(FileOp::kReplace, error);
}

// The text as the system's A calls read it, in the ANSI code page.
std::wstring Wide(const std::string& text) {
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
  return wide;
}

// The full path of `path`, as "\\?\C:\..." or "\\?\UNC\server\...".
std::wstring Unlimited(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(
        path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) Raise(PathFailure(GetLastError()));
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool IsHighSurrogate(wchar_t u) { return u >= 0xD800 && u < 0xDC00; }

// Beside the target, the name a temporary of its starts with: the target's
// name cut short enough for any file system, never inside a character.
std::wstring TemporaryStem(const std::wstring& target) {
  const size_t cut = target.rfind(L'\\') + 1;
  size_t keep = std::min<size_t>(target.size() - cut, 64);
  if (cut + keep < target.size() && keep > 0 &&
      IsHighSurrogate(target[cut + keep - 1]))
    --keep;
  return target.substr(0, cut + keep) + L".tmp-";
}

// Temporary names are "<stem><pid>-<random>", as on Linux: what a run that
// was ended leaves (Windows removes nothing of a process it ends) can be
// told from the file of a run still writing.
bool HasEnded(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// Removes the temporaries beside the target that ended runs left: one a
// run still holds open cannot be removed anyway.
void RemoveLeftovers(const std::wstring& stem) {
  const std::wstring folder = stem.substr(0, stem.rfind(L'\\') + 1);
  const std::wstring prefix = stem.substr(folder.size());
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((stem + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // The pattern matches short names too: the long one is the one read.
    std::wstring_view rest = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !rest.starts_with(prefix))
      continue;
    rest.remove_prefix(prefix.size());
    const size_t dash = rest.find(L'-');
    if (dash == 0 || dash == std::wstring_view::npos || dash > 10 ||
        rest.size() != dash + 7 ||
        rest.substr(0, dash).find_first_not_of(L"0123456789") !=
            std::wstring_view::npos)
      continue;
    const uint64_t pid = std::stoull(std::wstring(rest.substr(0, dash)));
    if (pid <= 0xFFFFFFFFu && HasEnded(static_cast<DWORD>(pid)))
      DeleteFileW((folder + found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

std::wstring RandomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  static std::mt19937 generator{static_cast<uint32_t>(now.QuadPart) ^
                                (GetCurrentProcessId() << 16)};
  std::uniform_int_distribution<size_t> pick(0, sizeof(kChars) - 2);
  std::wstring suffix(6, L' ');
  for (wchar_t& c : suffix) c = kChars[pick(generator)];
  return suffix;
}

}  // namespace

AtomicFile::AtomicFile() = default;
AtomicFile::~AtomicFile() = default;

void AtomicFile::Open(const std::string& target) {
  state_.reset();
  if (target.empty()) Raise(Err::kPathNotFound);
  if (target.find('\0') != std::string::npos) Raise(Err::kBadFileNameOrNumber);

  // A path is refused where the system refuses it: one of MAX_PATH
  // characters or more, its terminating null included (a character of two
  // bytes counting once), as the A calls have it and the desktop reads it
  // (Wine's A calls take one more); then what they say of it.
  const std::wstring wide = Wide(target);
  if (wide.size() >= MAX_PATH) Raise(PathFailure(ERROR_FILENAME_EXCED_RANGE));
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

  auto state = std::make_unique<State>();
  state->target = Unlimited(wide);
  // A name that ends in a separator names a folder.
  if (state->target.back() == L'\\') Raise(Err::kPathNotFound);
  RemoveLeftovers(TemporaryStem(state->target));
  const std::wstring stem = TemporaryStem(state->target) +
                            std::to_wstring(GetCurrentProcessId()) + L"-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring temp = stem + RandomSuffix();
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr,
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
    state_->unflushed += written;
    if (state_->unflushed >= kFlushEvery) {
      state_->flusher.Flush(state_->file);
      state_->unflushed = 0;
    }
  }
}

void AtomicFile::WriteAt(uint64_t offset, const void* data, size_t size) {
  if (!state_ || state_->file == INVALID_HANDLE_VALUE)
    Raise(Err::kBadFileNameOrNumber);
  // Write goes on where it was: the file pointer is put back afterwards.
  LARGE_INTEGER none = {}, at = {}, was = {};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(state_->file, none, &was, FILE_CURRENT) ||
      !SetFilePointerEx(state_->file, at, nullptr, FILE_BEGIN))
    Raise(Err::kDeviceIo);
  Write(data, size);
  if (!SetFilePointerEx(state_->file, was, nullptr, FILE_BEGIN))
    Raise(Err::kDeviceIo);
}

void AtomicFile::Commit() {
  if (!state_ || state_->file == INVALID_HANDLE_VALUE)
    Raise(Err::kBadFileNameOrNumber);
  if (!state_->flusher.Stop() || !FlushFileBuffers(state_->file))
    Raise(Err::kDeviceIo);
  HANDLE file = state_->file;
  state_->file = INVALID_HANDLE_VALUE;
  if (!CloseHandle(file)) Raise(Err::kDeviceIo);
  // Not ReplaceFile: some of its failures leave neither file in place.
  if (!MoveFileExW(state_->temp.c_str(), state_->target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    Raise(PathFailure(GetLastError()));
  state_->committed = true;
}

}  // namespace tapestrel
