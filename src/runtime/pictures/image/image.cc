/*
 * Turns sizes, fills, pictures and saves into calls on the storage, and does the work row by row
 * on the plain pixels where the storage declines. Storage is made only when both sides are above
 * zero, so testing empty() first is what lets methods use storage_ without a null check.
 */
#include "runtime/pictures/image/image.h"

#include <algorithm>

#include "runtime/pictures/decoders/picture.h"

namespace tapestrel {

Image::Image(int32_t width, int32_t height, uint32_t rgb)
    : Image(width, height) {
  Fill(rgb);
}

Image::Image(int32_t width, int32_t height) {
  // A surface may be sized to nothing; it then has no pixels to hold.
  int32_t w = width > 0 ? width : 0;
  int32_t h = height > 0 ? height : 0;
  size_t stride = StrideFor(w);
  // Called only for its raise: a size too large fails before any storage is made.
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

void Image::DrawPicture(std::unique_ptr<Picture> picture, uint32_t background) {
  if (empty()) return;
  // Shared, because a storage that keeps the picture reads its rows after this call returns.
  std::shared_ptr<const Picture> kept = std::move(picture);
  if (storage_->DrawPicture(kept, background)) return;
  const int32_t rows = std::min(kept->height(), height_);
  const int32_t cols = std::min(kept->width(), width_);
  for (int32_t y = 0; y < rows; ++y)
    kept->BlendRow(y, background, row(y), cols);
  FillOutside(cols, rows, background);
}

void Image::WriteBody(const BodyWriter& write) const {
  if (empty()) return;
  if (storage_->WriteBody(write)) return;
  write(0, bits(), size_bytes());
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
  // For a 4 x 3 block in a 10 x 8 image, memory rows 0 to 4 are filled whole and rows 5 to 7 from
  // byte 12.
  FillRows(bits(), stride_, width_, whole, static_cast<size_t>(height_),
           3 * static_cast<size_t>(cols), rgb);
}

}  // namespace tapestrel
