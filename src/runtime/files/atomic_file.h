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
  void Write(const void* data, size_t size);
  // The file's first `size` bytes as memory to draw in, its blocks had now;
  // nullptr (nothing changed) where that cannot be. Writes then go into
  // that memory, from its start. Until Commit the bytes are the file's;
  // after it, a private copy.
  uint8_t* Map(size_t size);
  // Has the pages of those mapped bytes, about to be drawn: faster in one
  // go than a fault at each first touch.
  void Prepare(size_t offset, size_t size);
  // Starts writing those bytes to disk without waiting for it, so that
  // Commit finds little left to flush. Mapped ones are let go of once sent:
  // they stay readable and drawable, though a first touch again costs more.
  void WriteBack(size_t offset, size_t size);
  // Makes the bytes durable, then puts them in the target's place.
  void Commit();

 private:
  struct State;  // the platform's handle and names
  std::unique_ptr<State> state_;
};

}  // namespace tapestrel
