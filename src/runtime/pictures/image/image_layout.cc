// An image's layout in memory: its sizes and its rows' fill. The platforms'
// image storage uses them too, so they build in the runtime's base, below
// the storage, and the rest of Image above it.
#include <cstring>
#include <limits>

#include "runtime/failure/failure.h"
#include "runtime/pictures/image/image.h"

namespace tapestrel {
namespace {

// A bitmap file's sizes are 32-bit and a device context's stride is a signed
// 32-bit value; GDI refuses DIB sections near 2 GB as well.
constexpr size_t kMaxImageBytes =
    static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 64;

}  // namespace

size_t Image::StrideFor(int32_t width) {
  if (width < 0) Raise(Err::kOutOfMemory);
  size_t bytes;
  if (__builtin_mul_overflow(static_cast<size_t>(width), size_t{3}, &bytes) ||
      bytes > kMaxImageBytes)
    Raise(Err::kOutOfMemory);
  return (bytes + 3) & ~size_t{3};
}

size_t Image::BytesFor(int32_t width, int32_t height) {
  if (height < 0) Raise(Err::kOutOfMemory);
  // Pictures are bounded in pixels when they are decoded; a surface's image
  // (the mirror tile is four times its picture) only by what a bitmap file
  // and a DIB section can hold, so a 12000 x 9000 photo still tiles.
  size_t bytes;
  if (__builtin_mul_overflow(StrideFor(width), static_cast<size_t>(height),
                             &bytes) ||
      bytes > kMaxImageBytes)
    Raise(Err::kOutOfMemory);
  return bytes;
}

void Image::FillRows(uint8_t* bits, size_t stride, int32_t width, size_t first,
                     size_t end, size_t from, uint32_t rgb) {
  if (first >= end) return;
  const uint8_t r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  const size_t pixel_bytes = 3 * static_cast<size_t>(width);
  uint8_t* line = bits + first * stride;
  for (size_t i = from; i < pixel_bytes; i += 3) {
    line[i] = b;
    line[i + 1] = g;
    line[i + 2] = r;
  }
  // Padding stays zero, so a saved file is the same for the same pixels.
  std::memset(line + pixel_bytes, 0, stride - pixel_bytes);
  for (size_t y = first + 1; y < end; ++y)
    std::memcpy(bits + y * stride + from, line + from, stride - from);
}

}  // namespace tapestrel
