#include "runtime/text_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "runtime/failure.h"

namespace tapestrel {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

[[noreturn]] void RaiseOpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      Raise(Err::kFileNotFound);
    case EACCES:
    case EPERM:
      Raise(Err::kPermissionDenied);
    case ENOMEM:
      Raise(Err::kOutOfMemory);
    default:
      Raise(Err::kPathFileAccess);
  }
}

}  // namespace

TextFile::~TextFile() {
  if (file_) std::fclose(file_);
}

void TextFile::Open(const std::string& path) {
  if (file_) Raise(Err::kPathFileAccess);
  if (path.empty() || path.find('\0') != std::string::npos)
    Raise(Err::kFileNotFound);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    int error = errno;
    // Windows refuses to open a folder as if access were denied.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR)
      Raise(Err::kPathFileAccess);
    RaiseOpenError(error);
  }
  struct stat st;
  // A folder opens on some systems but reads nothing sensible.
  if (fstat(fileno(f), &st) != 0 || (st.st_mode & S_IFMT) == S_IFDIR) {
    std::fclose(f);
    Raise(Err::kPathFileAccess);
  }
  file_ = f;
  buffer_.resize(kBufferSize);
  pos_ = len_ = 0;
  failed_ = false;
}

bool TextFile::Fill() {
  if (pos_ < len_) return true;
  if (failed_) return false;
  len_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  pos_ = 0;
  if (len_ == 0) {
    if (std::ferror(file_)) failed_ = true;
    return false;
  }
  return true;
}

bool TextFile::AtEnd() {
  if (!file_) return true;
  if (Fill()) return false;
  if (failed_) Raise(Err::kDeviceIo);
  return true;
}

void TextFile::ReadLine(std::string& line) {
  if (!file_) Raise(Err::kBadFileNameOrNumber);
  if (!Fill()) Raise(failed_ ? Err::kDeviceIo : Err::kInputPastEnd);
  std::string& text = text_;
  text.clear();
  for (;;) {
    const char* begin = buffer_.data() + pos_;
    const char* end = buffer_.data() + len_;
    const char* p = begin;
    while (p != end && *p != '\n' && *p != '\r') ++p;
    text.append(begin, p);
    pos_ += static_cast<size_t>(p - begin);
    if (p != end) {
      char ended_by = *p;
      ++pos_;
      // CR LF is one line end, even across a buffer refill.
      if (ended_by == '\r' && Fill() && buffer_[pos_] == '\n') ++pos_;
      break;
    }
    if (!Fill()) {
      if (failed_) Raise(Err::kDeviceIo);
      break;
    }
  }
  // Copied, not swapped: a `line` cleared for reuse takes the text without
  // allocating.
  line.assign(text);
}

void TextFile::Close() {
  if (!file_) return;
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace tapestrel
