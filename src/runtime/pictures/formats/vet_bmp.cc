#include <algorithm>

#include "runtime/pictures/formats/format_check.h"

namespace tapestrel::formats {
namespace {

// Run-length data must reach its end-of-bitmap code within the file.
void WalkRunLengths(const ByteReader& b, size_t at, bool four_bit) {
  for (;;) {
    const uint8_t count = b.U8(at), code = b.U8(at + 1);
    at += 2;
    if (count > 0 || code == 0) continue;  // a run, or the end of a line
    if (code == 1) return;
    if (code == 2) {
      at += 2;  // a move by dx, dy
      continue;
    }
    size_t bytes = four_bit ? (code + 1u) / 2 : code;  // literal pixels
    bytes += bytes & 1;
    if (!b.Has(at, bytes)) Raise(Err::kInvalidPicture);
    at += bytes;
  }
}

}  // namespace

// The BMP decoder sizes buffers from the header size and the data offset
// before it looks at the picture's size, and takes missing rows silently.
void VetBmp(uint8_t*, const ByteReader& b, VettedPicture&) {
  const uint32_t header = b.Le32(14);
  constexpr uint32_t kKnown[] = {12, 40, 52, 56, 64, 108, 124};
  if (std::find(std::begin(kKnown), std::end(kKnown), header) ==
      std::end(kKnown))
    Raise(Err::kInvalidPicture);
  const uint32_t offset = b.Le32(10);
  if (!b.Has(0, 14 + header) || offset > b.size()) Raise(Err::kInvalidPicture);

  const bool os2 = header == 12;
  const int32_t width =
      os2 ? static_cast<int16_t>(b.Le16(18)) : static_cast<int32_t>(b.Le32(18));
  const int32_t height =
      os2 ? static_cast<int16_t>(b.Le16(20)) : static_cast<int32_t>(b.Le32(22));
  const uint32_t bits = b.Le16(os2 ? 24 : 28);
  const uint32_t compression = os2 ? 0 : b.Le32(30);
  if (width <= 0 || height == 0) Raise(Err::kInvalidPicture);
  CheckPixels(static_cast<uint64_t>(width), Magnitude(height));
  // The decoder buffers the whole palette it is told of before reading it.
  const uint32_t colors = os2 ? 0 : b.Le32(46);
  if (bits <= 8 && colors > (1u << bits)) Raise(Err::kInvalidPicture);
  if (colors > b.size() / 4 ||
      !b.Has(14 + header, static_cast<size_t>(colors) * 4))
    Raise(Err::kInvalidPicture);

  const size_t start = std::max<size_t>(offset, 14 + header);
  if (compression == 1 || compression == 2) {
    WalkRunLengths(b, start, compression == 2);
  } else if (compression == 0 || compression == 3) {
    const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    if (stride * Magnitude(height) > b.size() - start)
      Raise(Err::kInvalidPicture);
  }
}

}  // namespace tapestrel::formats
