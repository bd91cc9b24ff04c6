#include "runtime/pictures/image.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "runtime/failure/failure.h"
#include "runtime/files/atomic_file.h"
#include "runtime/pictures/picture.h"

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

Image::Image(int32_t width, int32_t height, uint32_t rgb)
    : Image(width, height) {
  Fill(rgb);
}

Image::Image(int32_t width, int32_t height) {
  // A surface may be sized to nothing; it then has no pixels to hold.
  int32_t w = width > 0 ? width : 0;
  int32_t h = height > 0 ? height : 0;
  size_t stride = StrideFor(w);
  BytesFor(w, h);
  if (w > 0 && h > 0) storage_ = NewImageStorage(w, h);
  width_ = w;
  height_ = h;
  stride_ = stride;
}

void Image::Fill(uint32_t rgb) {
  if (storage_ && storage_->Fill(rgb)) return;
  FillOutside(0, 0, rgb);
}

void Image::DrawPicture(std::unique_ptr<Picture> picture,
                        uint32_t background) {
  if (empty()) return;
  std::shared_ptr<const Picture> kept = std::move(picture);
  if (storage_->DrawPicture(kept, background)) return;
  const int32_t rows = std::min(kept->height(), height_);
  const int32_t cols = std::min(kept->width(), width_);
  for (int32_t y = 0; y < rows; ++y)
    kept->BlendRow(y, background, row(y), cols);
  FillOutside(cols, rows, background);
}

void Image::WriteBody(AtomicFile& file, uint64_t at) const {
  if (empty()) return;
  if (storage_->WriteBody(file, at)) return;
  file.Write(bits(), size_bytes());
}

void Image::Check() const {
  if (storage_) storage_->Check();
}

void Image::FillOutside(int32_t cols, int32_t rows, uint32_t rgb) {
  if (empty()) return;
  cols = std::clamp(cols, 0, width_);
  rows = std::clamp(rows, 0, height_);
  // In memory order the whole rows below the block come first.
  const auto whole = static_cast<size_t>(height_ - rows);
  FillRows(bits(), stride_, width_, 0, whole, 0, rgb);
  FillRows(bits(), stride_, width_, whole, static_cast<size_t>(height_),
           3 * static_cast<size_t>(cols), rgb);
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
