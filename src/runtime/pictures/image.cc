#include "runtime/pictures/image.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "runtime/failure/failure.h"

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

Image::Image(int32_t width, int32_t height, uint32_t rgb,
             const std::string& save_to)
    : Image(width, height, save_to) {
  Fill(rgb);
}

Image::Image(int32_t width, int32_t height, const std::string& save_to) {
  // A surface may be sized to nothing; it then has no pixels to hold.
  int32_t w = width > 0 ? width : 0;
  int32_t h = height > 0 ? height : 0;
  size_t stride = StrideFor(w);
  BytesFor(w, h);
  if (w > 0 && h > 0) storage_ = NewImageStorage(w, h, save_to);
  width_ = w;
  height_ = h;
  stride_ = stride;
}

void Image::Fill(uint32_t rgb) {
  if (storage_ && storage_->DeferFill(rgb)) return;
  FillOutside(0, 0, rgb);
}

void Image::FillOutside(int32_t cols, int32_t rows, uint32_t rgb) {
  if (empty()) return;
  cols = std::clamp(cols, 0, width_);
  rows = std::clamp(rows, 0, height_);
  const uint8_t r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  const size_t pixel_bytes = 3 * static_cast<size_t>(width_);
  // In memory order, so that the whole rows below the block come first and
  // the rest copies from one of them.
  const uint8_t* whole = nullptr;
  for (int32_t y = height_ - 1; y >= 0; --y) {
    uint8_t* line = row(y);
    const size_t from = y < rows ? 3 * static_cast<size_t>(cols) : 0;
    if (whole != nullptr) {
      std::memcpy(line + from, whole + from, stride_ - from);
      continue;
    }
    for (size_t i = from; i < pixel_bytes; i += 3) {
      line[i] = b;
      line[i + 1] = g;
      line[i + 2] = r;
    }
    // Padding stays zero, so a saved file is the same for the same pixels.
    std::memset(line + pixel_bytes, 0, stride_ - pixel_bytes);
    if (from == 0) whole = line;
  }
}

}  // namespace tapestrel
