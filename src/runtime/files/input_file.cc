#include "runtime/files/input_file.h"

#include <algorithm>

#include "runtime/failure/failure.h"

namespace tapestrel {

HeapBytes AllocateBytes(size_t size) {
  auto* bytes = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
  if (bytes == nullptr) Raise(Err::kOutOfMemory);
  return HeapBytes(bytes);
}

FileBytes ReadWholeFile(const std::string& path, uint64_t max_size) {
  InputFile file;
  file.Open(path);
  const uint64_t size = file.Size();
  if (size > max_size) Raise(Err::kOutOfMemory);
  FileBytes bytes;
  const size_t want = static_cast<size_t>(size);
  bytes.data = AllocateBytes(want);
  while (bytes.size < want) {
    const size_t n =
        file.Read(reinterpret_cast<char*>(bytes.data.get()) + bytes.size,
                  std::min<size_t>(want - bytes.size, size_t{16} << 20));
    if (n == 0) break;
    bytes.size += n;
  }
  return bytes;
}

}  // namespace tapestrel
