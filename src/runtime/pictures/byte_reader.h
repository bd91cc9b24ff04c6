// Reads of a picture file's numbers, in either byte order, for the format
// checks and the decoders alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/failure/failure.h"

namespace tapestrel {

// Loads from bytes whose bounds the caller has already checked.
inline uint16_t LoadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t LoadLe32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t LoadBe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t LoadBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// A file's bytes, read only within its size: a read past the end raises the
// invalid-picture failure, as a file cut short is.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool Has(size_t offset, size_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  bool StartsWith(const char* magic, size_t count) const {
    return Has(0, count) && std::memcmp(data_, magic, count) == 0;
  }
  uint8_t U8(size_t at) const {
    Need(at, 1);
    return data_[at];
  }
  uint16_t Le16(size_t at) const { return Read(at, LoadLe16); }
  uint32_t Le32(size_t at) const { return Read(at, LoadLe32); }
  uint16_t Be16(size_t at) const { return Read(at, LoadBe16); }
  uint32_t Be32(size_t at) const { return Read(at, LoadBe32); }

  // The offset of the next `byte` at or after `from`; truncated if none.
  size_t Find(uint8_t byte, size_t from) const {
    Need(from, 1);
    const void* hit = std::memchr(data_ + from, byte, size_ - from);
    if (hit == nullptr) Raise(Err::kInvalidPicture);
    return static_cast<size_t>(static_cast<const uint8_t*>(hit) - data_);
  }

 private:
  void Need(size_t at, size_t count) const {
    if (!Has(at, count)) Raise(Err::kInvalidPicture);
  }
  template <class T>
  T Read(size_t at, T (*load)(const uint8_t*)) const {
    Need(at, sizeof(T));
    return load(data_ + at);
  }

  const uint8_t* data_;
  size_t size_;
};

}  // namespace tapestrel
