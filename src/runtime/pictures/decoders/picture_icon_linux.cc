/*
 * Turns the 1-bit bitmap of a one-entry icon into a picture that owns a copy of its rows.
 * DecodeOneBitIcon finds the bitmap through the directory, works out where its palette and rows
 * lie, and copies colour and mask rows as one block. OneBitPicture then picks the background or a
 * palette colour for each pixel as a row is blended.
 */
#include "runtime/pictures/decoders/picture_icon_linux.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/failure/failure.h"
#include "runtime/pictures/decoders/rgb_rows_linux.h"
#include "runtime/pictures/formats/byte_reader.h"

namespace tapestrel {
namespace {

// The entry's colour rows, then its mask rows, both from the bottom; a set
// mask bit leaves the pixel transparent.
class OneBitPicture final : public Picture {
 public:
  OneBitPicture(std::unique_ptr<uint8_t[]> bits, int32_t width, int32_t height,
                size_t stride, const uint32_t (&palette)[2])
      : bits_(std::move(bits)),
        width_(width),
        height_(height),
        stride_(stride),
        palette_{palette[0], palette[1]} {}

  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }
  void BlendRow(int32_t y, uint32_t background, uint8_t* bgr,
                int32_t count) const override {
    if (y < 0 || y >= height_) return;
    // With a height of 16, the top row (y = 0) is stored row 15.
    const size_t row = static_cast<size_t>(height_ - 1 - y) * stride_;
    const uint8_t* colours = bits_.get() + row;
    // The mask has the same stride and row order, so a row's mask lies height_ strides past its
    // colours.
    const uint8_t* mask = colours + static_cast<size_t>(height_) * stride_;
    count = std::min(count, width_);
    for (int32_t x = 0; x < count; ++x, bgr += 3) {
      // The leftmost pixel is the highest bit: x = 10 tests 0x20 in byte 1.
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
      const uint32_t c = (mask[x / 8] & bit)      ? background
                         : (colours[x / 8] & bit) ? palette_[1]
                                                  : palette_[0];
      bgr[0] = static_cast<uint8_t>(c);
      bgr[1] = static_cast<uint8_t>(c >> 8);
      bgr[2] = static_cast<uint8_t>(c >> 16);
    }
  }

 private:
  std::unique_ptr<uint8_t[]> bits_;
  int32_t width_;
  int32_t height_;
  size_t stride_;
  uint32_t palette_[2];  // 0x00RRGGBB
};

}  // namespace

std::unique_ptr<Picture> DecodeOneBitIcon(const uint8_t* data, size_t size) {
  // The vetting has the one entry's header, palette and rows within the
  // file, uncompressed.
  const ByteReader file(data, size);
  const size_t header = file.Le32(6 + 12);
  if (file.Le16(header + 14) != 1) return nullptr;
  const auto width = static_cast<int32_t>(file.Le32(header + 4));
  // The header's height counts colour and mask rows together: 64 for a picture 32 high.
  const auto height = static_cast<int32_t>(file.Le32(header + 8) / 2);
  const uint32_t colours = file.Le32(header + 32);
  const size_t palette = header + 40;
  uint32_t rgb[2] = {0, 0};  // black past a shorter palette
  for (uint32_t i = 0; i < (colours == 0 ? 2 : colours); ++i)
    rgb[i] = file.Le32(palette + 4 * i) & 0xFFFFFF;
  // Rows are padded to whole 32-bit words: a width of 32 takes 4 bytes, 33 takes 8.
  const size_t stride = (static_cast<size_t>(width) + 31) / 32 * 4;
  const size_t bytes = 2 * stride * static_cast<size_t>(height);
  const size_t rows = palette + 4 * (colours == 0 ? 2 : colours);
  if (!file.Has(rows, bytes)) return nullptr;  // not as vetted
  std::unique_ptr<uint8_t[]> bits(new (std::nothrow) uint8_t[bytes]);
  if (!bits) Raise(Err::kOutOfMemory);
  std::memcpy(bits.get(), data + rows, bytes);
  auto* picture = new (std::nothrow)
      OneBitPicture(std::move(bits), width, height, stride, rgb);
  if (picture == nullptr) Raise(Err::kOutOfMemory);
  return std::unique_ptr<Picture>(picture);
}

}  // namespace tapestrel
