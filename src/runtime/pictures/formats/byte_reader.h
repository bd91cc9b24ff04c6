// Reads of a picture file's numbers, in either byte order, for the format
// checks and the decoders alike: from the file's bytes in memory, or from
// the file itself, a window at a time, where a decoder reads its rows from
// the file as it needs them.
#pragma once

#include <algorithm>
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

// A file's bytes at any offset, as a platform reads them: safe to read from
// several threads at once.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Up to `count` bytes at `offset`, fewer only where the file ends. Raises
  // the device failure.
  virtual size_t ReadAt(uint64_t offset, uint8_t* into, size_t count) const = 0;
  // The bytes themselves, for a source that holds them in memory.
  virtual const uint8_t* bytes() const { return nullptr; }
  // Exactly `count` bytes at `offset`; a file that no longer holds them
  // (cut since it was vetted) is an invalid picture.
  void ReadAll(uint64_t offset, uint8_t* into, size_t count) const {
    while (count > 0) {
      const size_t n = ReadAt(offset, into, count);
      if (n == 0) Raise(Err::kInvalidPicture);
      offset += n;
      into += n;
      count -= n;
    }
  }
};

// A file's bytes, read only within its size: a read past the end raises the
// invalid-picture failure, as a file cut short is.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size)
      : data_(data), size_(size), window_(data), window_size_(size) {}
  // Bytes [base, base + size) of `source`, read as they are asked for.
  ByteReader(const ByteSource& source, uint64_t base, size_t size)
      : size_(size), source_(&source), base_(base) {}
  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;

  // The bytes in memory; null for a reader of a source.
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool Has(size_t offset, size_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  bool StartsWith(const char* magic, size_t count) const {
    return Has(0, count) && std::memcmp(At(0, count), magic, count) == 0;
  }
  // Whether the bytes at `offset` are `count` of `bytes`.
  bool Holds(size_t offset, const char* bytes, size_t count) const {
    return Has(offset, count) &&
           std::memcmp(At(offset, count), bytes, count) == 0;
  }
  uint8_t U8(size_t at) const { return *At(at, 1); }
  uint16_t Le16(size_t at) const { return LoadLe16(At(at, 2)); }
  uint32_t Le32(size_t at) const { return LoadLe32(At(at, 4)); }
  uint16_t Be16(size_t at) const { return LoadBe16(At(at, 2)); }
  uint32_t Be32(size_t at) const { return LoadBe32(At(at, 4)); }

  // The offset of the next `byte` at or after `from`; truncated if none.
  size_t Find(uint8_t byte, size_t from) const {
    Need(from, 1);
    while (from < size_) {
      // What the window holds from there, else a window from there.
      const bool held = from >= window_at_ && from - window_at_ < window_size_;
      const size_t n = std::min(
          size_ - from, held ? window_size_ - (from - window_at_) : kWindow);
      const uint8_t* p = At(from, n);
      if (const void* hit = std::memchr(p, byte, n))
        return from + static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
      from += n;
    }
    Raise(Err::kInvalidPicture);
  }

  // Hands bytes [at, at + count) to `use(pointer, length)`, in pieces.
  template <class Use>
  void ForEachPiece(size_t at, size_t count, Use use) const {
    Need(at, count);
    if (data_ != nullptr) {
      if (count > 0) use(data_ + at, count);
      return;
    }
    while (count > 0) {
      const size_t n = std::min(count, kWindow);
      use(At(at, n), n);
      at += n;
      count -= n;
    }
  }

 private:
  // Small enough that a walk from header to header reads little more
  // than the headers; a whole piece a read when the bytes are wanted. Held
  // in the reader, so that reading takes no memory of its own.
  static constexpr size_t kWindow = size_t{8} << 10;

  void Need(size_t at, size_t count) const {
    if (!Has(at, count)) Raise(Err::kInvalidPicture);
  }
  // `count` (at most a window's) bytes at `at`, within the size.
  const uint8_t* At(size_t at, size_t count) const {
    Need(at, count);
    if (at >= window_at_ && count <= window_size_ &&
        at - window_at_ <= window_size_ - count)
      return window_ + (at - window_at_);
    return Fill(at, count);
  }
  // A window of the source from `at` on; only a source's reader misses.
  const uint8_t* Fill(size_t at, size_t count) const {
    if (source_ == nullptr || count > kWindow) Raise(Err::kInvalidPicture);
    const size_t n = std::min(kWindow, size_ - at);
    source_->ReadAll(base_ + at, buffer_, n);
    window_ = buffer_;
    window_at_ = at;
    window_size_ = n;
    return window_;
  }

  const uint8_t* data_ = nullptr;
  size_t size_;
  const ByteSource* source_ = nullptr;
  uint64_t base_ = 0;
  mutable uint8_t buffer_[kWindow];
  mutable const uint8_t* window_ = nullptr;
  mutable size_t window_at_ = 0;
  mutable size_t window_size_ = 0;
};

}  // namespace tapestrel
