#include "runtime/files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/failure/failure.h"

namespace tapestrel {

InputFile::~InputFile() { Close(); }

void InputFile::Open(const std::string& path) {
  if (is_open()) Raise(Err::kPathFileAccess);
  if (path.empty() || path.find('\0') != std::string::npos)
    Raise(Err::kFileNotFound);
  // Non-blocking, so that a FIFO without a writer cannot hold the run up
  // before fstat tells what it is.
  const int fd =
      open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) Raise(FailureOfErrno(FileOp::kOpenToRead, errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    Raise(Err::kPathFileAccess);
  }
  handle_ = fd;
}

size_t InputFile::Read(char* into, size_t size) {
  if (!is_open()) Raise(Err::kBadFileNameOrNumber);
  for (;;) {
    const ssize_t n = read(static_cast<int>(handle_), into, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) Raise(Err::kDeviceIo);
  }
}

size_t InputFile::ReadAt(uint64_t offset, char* into, size_t size) const {
  if (!is_open()) Raise(Err::kBadFileNameOrNumber);
  for (;;) {
    const ssize_t n = pread(static_cast<int>(handle_), into, size,
                            static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) Raise(Err::kDeviceIo);
  }
}

void InputFile::SkipHole() {
  if (!is_open()) return;
  const int fd = static_cast<int>(handle_);
  const off_t here = lseek(fd, 0, SEEK_CUR);
  if (here < 0) return;
  // A failed seek leaves the offset where it was.
  if (lseek(fd, here, SEEK_DATA) < 0 && errno == ENXIO) lseek(fd, 0, SEEK_END);
}

uint64_t InputFile::Size() {
  if (!is_open()) Raise(Err::kBadFileNameOrNumber);
  struct stat st;
  if (fstat(static_cast<int>(handle_), &st) != 0) Raise(Err::kDeviceIo);
  return static_cast<uint64_t>(st.st_size);
}

void InputFile::Close() {
  if (!is_open()) return;
  close(static_cast<int>(handle_));
  handle_ = kClosed;
}

}  // namespace tapestrel
