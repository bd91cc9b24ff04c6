// What every format's structure check shares: bounded reads that refuse a
// file cut short (byte_reader.h), and the pixel limit. Each check sits in a
// file of its own, named in its format's row (formats.def).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/failure/failure.h"
#include "runtime/pictures/formats/byte_reader.h"
#include "runtime/pictures/formats/picture_format.h"

namespace tapestrel::formats {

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
using Check = void (*)(uint8_t* data, const ByteReader& b,
                       VettedPicture& vetted);

// A PNG file's chunks, also an icon's PNG entry.
void VetPngFile(const ByteReader& b, DataChecks checks);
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
PngHeader VetPngHeader(const ByteReader& b);
PngChunk ReadPngChunk(const ByteReader& b, size_t at);
PngChunks WalkPngChunks(const ByteReader& b);
void VetPngData(const PngHeader& h, const PngChunks& chunks);
// Every chunk's checksum, those of the image data unless `checks` leaves
// them to the decoder, and the image data's zlib header.
void CheckPngChecksums(const ByteReader& b, DataChecks checks);

}  // namespace tapestrel::formats
