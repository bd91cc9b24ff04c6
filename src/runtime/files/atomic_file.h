// A file written whole or not at all: the bytes go to a temporary file beside
// the target, which replaces the target only on Commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tapestrel {

class AtomicFile {
 public:
  AtomicFile();
  // Removes the temporary file unless committed; the target stays as it was.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Each raises the runtime's path, permission, file access or device
  // failure; after one, the target is untouched.
  void Open(const std::string& target);
  // Writes after what Write wrote last, from the file's start.
  void Write(const void* data, size_t size);
  // Writes `size` bytes at `offset` from the file's start, in any order,
  // whatever Write has reached (which it leaves where it was); bytes never
  // written read as zeros. A full disk is a failure of the call that finds
  // it. One call at a time, from any one thread: the Linux file keeps what
  // it asks the disk to write early without a lock.
  void WriteAt(uint64_t offset, const void* data, size_t size);
  // Makes the bytes durable, then puts them in the target's place.
  void Commit();

 private:
  struct State;  // the platform's handle and names
  std::unique_ptr<State> state_;
};

}  // namespace tapestrel
