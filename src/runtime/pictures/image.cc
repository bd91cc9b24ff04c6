#include "runtime/pictures/image.h"

#include <algorithm>

namespace tapestrel {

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
  // In memory order the whole rows below the block come first.
  const auto whole = static_cast<size_t>(height_ - rows);
  FillRows(bits(), stride_, width_, 0, whole, 0, rgb);
  FillRows(bits(), stride_, width_, whole, static_cast<size_t>(height_),
           3 * static_cast<size_t>(cols), rgb);
}

}  // namespace tapestrel
