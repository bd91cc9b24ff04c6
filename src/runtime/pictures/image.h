// A persistent image: a bottom-up 24-bit DIB, already the body of a Windows
// bitmap file, so saving it is a header and one write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/windows_api.h"

namespace tapestrel {

class AtomicFile;

// The platform's pixel memory with a device context selected on it: a plain
// buffer elsewhere, a DIB section in a memory DC on Windows.
class ImageStorage {
 public:
  virtual ~ImageStorage() = default;
  virtual uint8_t* bits() = 0;
  virtual HDC dc() = 0;
  // The file these pixels are already the body of, once, when it is to
  // replace `target`: saving is then a header and a commit.
  virtual AtomicFile* TakeFile(const std::string& /*target*/) {
    return nullptr;
  }
  // True when the storage sees to a fill with `rgb` itself: at once, or
  // later wherever nothing is drawn over it before the pixels are read.
  virtual bool DeferFill(uint32_t /*rgb*/) { return false; }
};

// Raises the out-of-memory failure when the pixels cannot be had. With
// `save_to`, the pixels may live in the file that is to replace it.
std::unique_ptr<ImageStorage> NewImageStorage(int32_t width, int32_t height,
                                              const std::string& save_to = {});

class Image {
 public:
  Image() = default;
  // A width x height image filled with `rgb` (0x00RRGGBB). A size of zero or
  // less in either direction gives an empty image without pixels.
  Image(int32_t width, int32_t height, uint32_t rgb,
        const std::string& save_to = {});
  // The same size rules, for a caller that draws the pixels itself: they
  // hold nothing in particular until drawn or filled.
  Image(int32_t width, int32_t height, const std::string& save_to = {});

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // Bytes per row, padded to 4.
  size_t stride() const { return stride_; }
  size_t size_bytes() const { return stride_ * static_cast<size_t>(height_); }
  bool empty() const { return width_ <= 0 || height_ <= 0; }

  // Rows are stored bottom-up; y counts from the top.
  uint8_t* row(int32_t y) { return bits() + (height_ - 1 - y) * stride_; }
  const uint8_t* row(int32_t y) const {
    return bits() + (height_ - 1 - y) * stride_;
  }
  uint8_t* bits() { return storage_ ? storage_->bits() : nullptr; }
  const uint8_t* bits() const { return storage_ ? storage_->bits() : nullptr; }
  HDC dc() { return storage_ ? storage_->dc() : HDC{}; }
  AtomicFile* TakeFile(const std::string& target) const {
    return storage_ ? storage_->TakeFile(target) : nullptr;
  }

  void Fill(uint32_t rgb);
  // Fills all but the top-left `cols` x `rows` block, which keeps what was
  // drawn there, and zeroes the row padding.
  void FillOutside(int32_t cols, int32_t rows, uint32_t rgb);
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
