/*
 * Both sources clamp a positioned read to their size: one starting at or past the end gives 0, one
 * that straddles the end asks for just the bytes left.
 */
#include "runtime/pictures/decoders/picture_file_linux.h"

#include <algorithm>
#include <cstring>

#include "runtime/failure/failure.h"

namespace tapestrel {

PictureFile::PictureFile(const std::string& path, uint64_t max_size) {
  file_.Open(path);
  size_ = file_.Size();
  if (size_ > max_size) Raise(Err::kOutOfMemory);
}

size_t PictureFile::ReadAt(uint64_t offset, uint8_t* into, size_t count) const {
  if (offset >= size_) return 0;
  // Cannot wrap, as offset is below size_ here: at offset 90 of 100 bytes, a count of 64 becomes
  // 10.
  count = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
  return file_.ReadAt(offset, reinterpret_cast<char*>(into), count);
}

size_t HeldBytes::ReadAt(uint64_t offset, uint8_t* into, size_t count) const {
  if (offset >= bytes_.size) return 0;
  count = static_cast<size_t>(std::min<uint64_t>(count, bytes_.size - offset));
  std::memcpy(into, bytes_.data.get() + offset, count);
  return count;
}

}  // namespace tapestrel
