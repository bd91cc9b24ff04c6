#include "runtime/image.h"

#include <cstring>
#include <limits>

#include "runtime/failure.h"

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
  size_t bytes;
  if (__builtin_mul_overflow(StrideFor(width), static_cast<size_t>(height),
                             &bytes) ||
      bytes > kMaxImageBytes)
    Raise(Err::kOutOfMemory);
  return bytes;
}

Image::Image(int32_t width, int32_t height, uint32_t rgb) {
  // A surface may be sized to nothing; it then has no pixels to hold.
  int32_t w = width > 0 ? width : 0;
  int32_t h = height > 0 ? height : 0;
  size_t stride = StrideFor(w);
  BytesFor(w, h);
  if (w > 0 && h > 0) storage_ = NewImageStorage(w, h);
  width_ = w;
  height_ = h;
  stride_ = stride;
  Fill(rgb);
}

void Image::Fill(uint32_t rgb) {
  if (empty()) return;
  uint8_t* first = bits();
  const uint8_t r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  for (int32_t x = 0; x < width_; ++x) {
    first[3 * x] = b;
    first[3 * x + 1] = g;
    first[3 * x + 2] = r;
  }
  // Padding stays zero, so a saved file is the same for the same pixels.
  std::memset(first + 3 * static_cast<size_t>(width_), 0,
              stride_ - 3 * static_cast<size_t>(width_));
  for (int32_t y = 1; y < height_; ++y)
    std::memcpy(first + y * stride_, first, stride_);
}

}  // namespace tapestrel
