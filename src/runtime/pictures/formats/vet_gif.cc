#include <algorithm>

#include "runtime/pictures/formats/format_check.h"

namespace tapestrel::formats {
namespace {

size_t SkipSubBlocks(const ByteReader& b, size_t at) {
  for (;;) {
    const uint8_t n = b.U8(at++);
    if (n == 0) return at;
    at += n;
  }
}

size_t ColorTableBytes(uint8_t flags) {
  return (flags & 0x80) ? size_t{3} << ((flags & 7) + 1) : 0;
}

}  // namespace

// Only the first frame is drawn, so the decoders see the file up to its end
// and a trailer: they would otherwise read every frame, in time that grows
// with the square of their number. The picture is the logical screen, the
// frame cut to it; but the frame's indices are allocated whole, which aborts
// the process when that fails, and a frame without pixels makes a decoder
// complain on standard error.
void VetGif(uint8_t* data, const ByteReader& b, VettedPicture& vetted) {
  uint64_t width = b.Le16(6), height = b.Le16(8);
  if (width == 0 || height == 0) Raise(Err::kInvalidPicture);
  CheckPixels(width, height);
  vetted.width = static_cast<int32_t>(width);
  vetted.height = static_cast<int32_t>(height);
  size_t at = 13 + ColorTableBytes(b.U8(10));
  for (;;) {
    const uint8_t block = b.U8(at++);
    if (block == 0x21) {
      at = SkipSubBlocks(b, at + 1);
      continue;
    }
    if (block != 0x2C) Raise(Err::kInvalidPicture);  // a trailer too: no frame
    const uint16_t left = b.Le16(at), top = b.Le16(at + 2);
    if (b.Le16(at + 4) == 0 || b.Le16(at + 6) == 0) Raise(Err::kInvalidPicture);
    width = std::max<uint64_t>(width, uint64_t{left} + b.Le16(at + 4));
    height = std::max<uint64_t>(height, uint64_t{top} + b.Le16(at + 6));
    CheckPixels(width, height);
    at += 9 + ColorTableBytes(b.U8(at + 8));
    at = SkipSubBlocks(b, at + 1);  // after the LZW code size
    b.U8(at);  // what follows the frame, a trailer at least
    if (data != nullptr) data[at] = 0x3B;
    vetted.size = at + 1;
    vetted.frame_left = left;
    vetted.frame_top = top;
    return;
  }
}

}  // namespace tapestrel::formats
