#include "support/bmp.h"

#include <fstream>
#include <iterator>

namespace tapestrel::test {
namespace {

uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

Bmp Invalid(Bmp bmp, std::string why) {
  bmp.valid = false;
  bmp.error = std::move(why);
  return bmp;
}

}  // namespace

Bmp ReadBmp(const std::string& path) {
  Bmp bmp;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Invalid(bmp, "cannot open " + path);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  bmp.bytes_on_disk = b.size();
  if (b.size() < 54) return Invalid(bmp, "shorter than the two headers");

  bmp.type = static_cast<uint16_t>(Le(b, 0, 2));
  bmp.file_size = Le(b, 2, 4);
  bmp.reserved = Le(b, 6, 4);
  bmp.pixel_offset = Le(b, 10, 4);
  bmp.info_size = Le(b, 14, 4);
  bmp.width = static_cast<int32_t>(Le(b, 18, 4));
  bmp.stored_height = static_cast<int32_t>(Le(b, 22, 4));
  bmp.planes = static_cast<uint16_t>(Le(b, 26, 2));
  bmp.bits_per_pixel = static_cast<uint16_t>(Le(b, 28, 2));
  bmp.compression = Le(b, 30, 4);
  bmp.image_size = Le(b, 34, 4);
  bmp.x_pixels_per_metre = static_cast<int32_t>(Le(b, 38, 4));
  bmp.y_pixels_per_metre = static_cast<int32_t>(Le(b, 42, 4));
  bmp.colors_used = Le(b, 46, 4);
  bmp.colors_important = Le(b, 50, 4);

  if (bmp.type != 0x4D42) return Invalid(bmp, "no BM signature");
  if (bmp.info_size < 40) return Invalid(bmp, "info header too small");
  if (bmp.compression != 0) return Invalid(bmp, "compressed");
  if (bmp.bits_per_pixel != 24 && bmp.bits_per_pixel != 32)
    return Invalid(bmp, "unsupported depth");
  if (bmp.width <= 0 || bmp.stored_height == 0 ||
      bmp.stored_height == INT32_MIN)
    return Invalid(bmp, "bad size");
  bmp.height = bmp.stored_height < 0 ? -bmp.stored_height : bmp.stored_height;

  const size_t bytes_per_pixel = bmp.bits_per_pixel / 8;
  const size_t used = bytes_per_pixel * static_cast<size_t>(bmp.width);
  const size_t stride = (used + 3) / 4 * 4;
  const size_t rows = static_cast<size_t>(bmp.height);
  if (bmp.pixel_offset < 54 || bmp.pixel_offset > b.size() ||
      (b.size() - bmp.pixel_offset) / stride < rows)
    return Invalid(bmp, "pixel rows run past the end");

  bmp.pixels.resize(static_cast<size_t>(bmp.width) * rows);
  for (size_t y = 0; y < rows; ++y) {
    const size_t stored = bmp.stored_height > 0 ? rows - 1 - y : y;
    const size_t row = bmp.pixel_offset + stored * stride;
    for (size_t x = 0; x < static_cast<size_t>(bmp.width); ++x) {
      const size_t p = row + x * bytes_per_pixel;
      bmp.pixels[y * bmp.width + x] =
          static_cast<uint32_t>(b[p + 2]) << 16 | b[p + 1] << 8 | b[p];
    }
    for (size_t i = used; i < stride; ++i)
      if (b[row + i] != 0) bmp.padding_zero = false;
  }
  bmp.valid = true;
  return bmp;
}

}  // namespace tapestrel::test
