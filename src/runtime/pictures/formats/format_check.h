// What every format's structure check shares: bounded reads that refuse a
// file cut short, and the pixel limit. Each check sits in a file of its own,
// named in its format's row (formats.def).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/failure/failure.h"
#include "runtime/pictures/picture_format.h"

namespace tapestrel::formats {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool Has(size_t offset, size_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  bool StartsWith(const char* magic, size_t count) const {
    return Has(0, count) && std::memcmp(data_, magic, count) == 0;
  }
  // Reads past the end raise the invalid-picture failure: such a file is
  // truncated.
  uint8_t U8(size_t at) const {
    Need(at, 1);
    return data_[at];
  }
  uint16_t Le16(size_t at) const {
    Need(at, 2);
    return static_cast<uint16_t>(data_[at] | data_[at + 1] << 8);
  }
  uint32_t Le32(size_t at) const {
    Need(at, 4);
    return data_[at] | data_[at + 1] << 8 | data_[at + 2] << 16 |
           static_cast<uint32_t>(data_[at + 3]) << 24;
  }
  uint16_t Be16(size_t at) const {
    Need(at, 2);
    return static_cast<uint16_t>(data_[at] << 8 | data_[at + 1]);
  }
  uint32_t Be32(size_t at) const {
    Need(at, 4);
    return static_cast<uint32_t>(data_[at]) << 24 | data_[at + 1] << 16 |
           data_[at + 2] << 8 | data_[at + 3];
  }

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

  const uint8_t* data_;
  size_t size_;
};

// Raises the out-of-memory failure for a picture beyond kMaxPicturePixels.
inline void CheckPixels(uint64_t width, uint64_t height) {
  // Both factors are below 2^32, so the product cannot wrap.
  if (width * height > kMaxPicturePixels) Raise(Err::kOutOfMemory);
}

inline uint64_t Magnitude(int32_t v) {
  const int64_t wide = v;
  return static_cast<uint64_t>(wide < 0 ? -wide : wide);
}

// A check: raises the invalid-picture failure for a file its decoders must
// not see, may narrow the bytes in place and tells the decoder what to read.
using Check = void (*)(uint8_t* data, const Bytes& b, VettedPicture& vetted);

// A PNG file's chunks, also an icon's PNG entry.
void VetPngFile(const Bytes& b);
size_t PngBitsPerPixel(uint8_t depth, uint8_t colour_type);

// The same in its steps, for an icon whose entries share their bytes: the
// header, the chunks' walk (which ends where the end chunk does, whatever
// follows it) and the data's bound.
struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 0;  // a pixel's
};
struct PngChunks {
  size_t end = 0;     // just past the end chunk
  uint64_t data = 0;  // the image data's bytes
};
struct PngChunk {
  uint32_t type = 0;
  uint64_t length = 0;
  size_t next = 0;  // where the next chunk begins
};
inline constexpr uint32_t kPngHeader = 0x49484452, kPngData = 0x49444154,
                          kPngEnd = 0x49454E44;  // IHDR, IDAT, IEND
PngHeader VetPngHeader(const Bytes& b);
PngChunk ReadPngChunk(const Bytes& b, size_t at);
PngChunks WalkPngChunks(const Bytes& b);
void VetPngData(const PngHeader& h, const PngChunks& chunks);

}  // namespace tapestrel::formats
