// A regular file opened for reading, front to back or at any offset, by the
// platform's own calls (input_file_linux.cc, input_file_win32.cc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace tapestrel {

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Raises the failure the system's refusal maps to (FileOp::kOpenToRead).
  // Only a regular file is read: a folder, a device or a pipe is refused as
  // a file access error, without waiting for a writer.
  void Open(const std::string& path);
  bool is_open() const { return handle_ != kClosed; }
  // Up to `size` bytes; 0 at the end. Raises the device failure.
  size_t Read(char* into, size_t size);
  // The same at `offset`, from any thread; where Read goes on from is not to
  // be relied on afterwards.
  size_t ReadAt(uint64_t offset, char* into, size_t size) const;
  // Passes over the bytes from here that the file system keeps as a hole
  // (they read as zeros), where the system says where holes are.
  void SkipHole();
  // The file's length now. Raises the device failure.
  uint64_t Size();
  void Close();

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t handle_ = kClosed;  // a descriptor, or a Windows handle
};

// Bytes from the heap, freed as the C library frees them.
struct FreeBytes {
  void operator()(uint8_t* p) const { std::free(p); }
};
using HeapBytes = std::unique_ptr<uint8_t, FreeBytes>;

// `size` bytes (at least one), uninitialised. Raises the out-of-memory
// failure when they cannot be had.
HeapBytes AllocateBytes(size_t size);

struct FileBytes {
  HeapBytes data;
  size_t size = 0;
};

// The file at `path` read whole and closed before it is returned, so that
// it may be the very file rewritten right after. One longer than `max_size`
// is out of memory; one that shrank while it was read is what is left.
FileBytes ReadWholeFile(const std::string& path, uint64_t max_size);

}  // namespace tapestrel
