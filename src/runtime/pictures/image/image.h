// A persistent image: a bottom-up 24-bit DIB, the body of a Windows bitmap
// file. Its pixels may be kept as what makes them (a background, a picture,
// copies from other images) and composed only as they are read or saved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/windows_api.h"

namespace tapestrel {

class Picture;

// Where an image's pixels go as a bitmap file's body: `size` bytes of
// whole rows at byte `offset` of the body, in whatever order they are
// made, one call at a time. The image knows rows; the saver, the file.
using BodyWriter =
    std::function<void(uint64_t offset, const uint8_t* bytes, size_t size)>;

// The platform's pixel memory with a device context on it: a DIB section in
// a memory DC on Windows; elsewhere our own context, which keeps what makes
// the pixels and composes them when they are wanted
// (image_storage_linux.cc).
class ImageStorage {
 public:
  virtual ~ImageStorage() = default;
  // Every pixel, composed now where they were kept as what makes them. Good
  // until the image next changes, or is copied from.
  virtual uint8_t* bits() = 0;
  virtual HDC dc() = 0;

  // Each of these is true when the storage has seen to it itself, false to
  // leave it to Image, which then works on bits().
  // Fills every pixel with `rgb`.
  virtual bool Fill(uint32_t /*rgb*/) { return false; }
  // Draws `picture` at the top-left corner over `background`, which fills
  // the rest. A storage that keeps the picture reads its rows later.
  virtual bool DrawPicture(const std::shared_ptr<const Picture>& /*picture*/,
                           uint32_t /*background*/) {
    return false;
  }
  // Hands the pixels to `write` as a bitmap file's body.
  virtual bool WriteBody(const BodyWriter& /*write*/) { return false; }
  // Row y (from the top) as the window shows it: composed now where the
  // pixels are kept as what makes them, a damaged picture's rows in the
  // background colour. Good until the next call; null to read bits().
  virtual const uint8_t* ShownRow(int32_t /*y*/) { return nullptr; }

  // Raises what composing every pixel meets: the failure of a picture
  // whose rows are decoded as they are read. Pixels held whole have none.
  virtual void Check() {}
};

// Raises the out-of-memory failure when the pixels cannot be had.
std::unique_ptr<ImageStorage> NewImageStorage(int32_t width, int32_t height);

class Image {
 public:
  Image() = default;
  // A width x height image filled with `rgb` (0x00RRGGBB). A size of zero or
  // less in either direction gives an empty image without pixels.
  Image(int32_t width, int32_t height, uint32_t rgb);
  // The same size rules, for a caller that draws the pixels itself: they
  // hold nothing in particular until drawn or filled.
  Image(int32_t width, int32_t height);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // Bytes per row, padded to 4.
  size_t stride() const { return stride_; }
  size_t size_bytes() const { return stride_ * static_cast<size_t>(height_); }
  bool empty() const { return width_ <= 0 || height_ <= 0; }

  // Rows are stored bottom-up; y counts from the top. These hold every
  // pixel at once: the window and the saver read them row by row instead.
  uint8_t* row(int32_t y) { return bits() + (height_ - 1 - y) * stride_; }
  const uint8_t* row(int32_t y) const {
    return bits() + (height_ - 1 - y) * stride_;
  }
  uint8_t* bits() { return storage_ ? storage_->bits() : nullptr; }
  const uint8_t* bits() const { return storage_ ? storage_->bits() : nullptr; }
  HDC dc() { return storage_ ? storage_->dc() : HDC{}; }

  void Fill(uint32_t rgb);
  // Fills all but the top-left `cols` x `rows` block, which keeps what was
  // drawn there, and zeroes the row padding.
  void FillOutside(int32_t cols, int32_t rows, uint32_t rgb);
  // Draws `picture` from the top-left corner at its own size over
  // `background`, which fills the rest of the image.
  void DrawPicture(std::unique_ptr<Picture> picture, uint32_t background);
  // Row y (from the top) for the window to show; never raises. Inline: the
  // gtk module, which links none of the runtime, reads images through it.
  const uint8_t* ShownRow(int32_t y) const {
    if (empty() || y < 0 || y >= height_) return nullptr;
    if (const uint8_t* shown = storage_->ShownRow(y)) return shown;
    return row(y);
  }
  // Hands the pixels to `write` as a bitmap file's body. Raises the
  // failure of a picture found damaged while it is read, and what `write`
  // raises.
  void WriteBody(const BodyWriter& write) const;
  // Raises what composing every pixel meets (see ImageStorage::Check).
  void Check() const;

  // Fills bytes [from, end of the pixels) of rows [first, end) in memory
  // order of `width`-pixel rows `stride` bytes apart, and zeroes the
  // padding: the first row drawn, the others copied from it.
  static void FillRows(uint8_t* bits, size_t stride, int32_t width,
                       size_t first, size_t end, size_t from, uint32_t rgb);

  // Raise the out-of-memory failure when a row, or width x height, is
  // beyond what a bitmap file can hold (just under 2 GB).
  static size_t StrideFor(int32_t width);
  static size_t BytesFor(int32_t width, int32_t height);

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  size_t stride_ = 0;
  std::unique_ptr<ImageStorage> storage_;
};

}  // namespace tapestrel
