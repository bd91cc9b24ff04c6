#include "runtime/pictures/formats/format_check.h"

namespace tapestrel::formats {

size_t PngBitsPerPixel(uint8_t depth, uint8_t colour_type) {
  switch (colour_type) {
    case 0:
    case 3:
      return depth;
    case 2:
      return 3u * depth;
    case 4:
      return 2u * depth;
    case 6:
      return 4u * depth;
  }
  Raise(Err::kInvalidPicture);
}

// The PNG decoder takes a file cut short after some of its rows, so the
// chunks must run whole up to the end chunk. It also allocates the whole
// picture before reading any data, so image data too short to inflate to
// the picture's rows is refused here: deflate codes at most 258 bytes in
// two bits, 1032 bytes per byte.
void VetPngFile(const Bytes& b) {
  if (b.Be32(8) != 13 || b.Be32(12) != 0x49484452)  // "IHDR"
    Raise(Err::kInvalidPicture);
  const uint64_t width = b.Be32(16), height = b.Be32(20);
  CheckPixels(width, height);
  const uint64_t row_bytes =
      (width * PngBitsPerPixel(b.U8(24), b.U8(25)) + 7) / 8;
  uint64_t data = 0;
  for (size_t at = 8;;) {
    const uint64_t length = b.Be32(at);
    const uint32_t type = b.Be32(at + 4);
    if (length > 0x7FFFFFFF || !b.Has(at, 12 + length))
      Raise(Err::kInvalidPicture);
    if (type == 0x49444154) data += length;  // "IDAT"
    if (type == 0x49454E44) break;           // "IEND"
    at += 12 + length;
  }
  if (row_bytes * height > 1032 * data) Raise(Err::kInvalidPicture);
}

void VetPng(uint8_t*, const Bytes& b, VettedPicture&) { VetPngFile(b); }

}  // namespace tapestrel::formats
