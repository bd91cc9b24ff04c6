// Large buffers of the Linux decoders and images: from the heap, on the
// system's small pages. A buffer here is a few rows, or a picture file read
// whole, so its first touch is cheap; huge pages made that slower.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "runtime/failure/failure.h"

namespace tapestrel {

struct FreeBytes {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<uint8_t, FreeBytes>;

// `size` bytes (at least one), uninitialised. Raises the out-of-memory
// failure when they cannot be had.
inline Bytes AllocateBytes(size_t size) {
  auto* bytes = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
  if (bytes == nullptr) Raise(Err::kOutOfMemory);
  return Bytes(bytes);
}

// A picture file's bytes, read whole, shared by the decoder that reads its
// rows as they are wanted.
struct FileBytes {
  Bytes data;
  size_t size = 0;
};
using SharedFile = std::shared_ptr<const FileBytes>;

}  // namespace tapestrel
