// Reads a Windows bitmap file the way a viewer would, for tests that check
// what the program wrote: the header fields as stored and the pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tapestrel::test {

struct Bmp {
  bool valid = false;
  std::string error;  // why it is not valid

  uint64_t bytes_on_disk = 0;

  // BITMAPFILEHEADER
  uint16_t type = 0;
  uint32_t file_size = 0;
  uint32_t reserved = 0;
  uint32_t pixel_offset = 0;

  // BITMAPINFOHEADER
  uint32_t info_size = 0;
  int32_t width = 0;
  int32_t stored_height = 0;  // negative for top-down rows
  uint16_t planes = 0;
  uint16_t bits_per_pixel = 0;
  uint32_t compression = 0;
  uint32_t image_size = 0;
  int32_t x_pixels_per_metre = 0;
  int32_t y_pixels_per_metre = 0;
  uint32_t colors_used = 0;
  uint32_t colors_important = 0;

  int32_t height = 0;            // always positive
  std::vector<uint32_t> pixels;  // rows from the top, 0x00RRGGBB
  // Whether every padding byte at the end of a row is zero.
  bool padding_zero = true;

  uint32_t at(int32_t x, int32_t y) const {
    return pixels[static_cast<size_t>(y) * width + x];
  }
};

// Uncompressed 24- and 32-bit files, rows either way up.
Bmp ReadBmp(const std::string& path);

}  // namespace tapestrel::test
