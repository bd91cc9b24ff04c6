// Pixels of straight alpha drawn over the wallpaper's background, the same
// on both builds: each decoder hands its rows here in its own byte order.
#pragma once

#include <cstdint>

namespace tapestrel {

// One channel of colour `c` at alpha `a` over background channel `bg`.
inline uint8_t Over(uint32_t c, uint32_t a, uint32_t bg) {
  return static_cast<uint8_t>((c * a + bg * (255 - a) + 127) / 255);
}

// `count` pixels of four bytes, alpha last and red and blue at the given
// offsets, over `background` (0xRRGGBB) into B, G, R. Each pixel is read
// whole before it is written, so a store need not be feared to change the
// next load.
template <int kRed, int kBlue>
inline void BlendAlphaRow(const uint8_t* src, uint32_t background, uint8_t* bgr,
                          int32_t count) {
  const uint32_t r = (background >> 16) & 0xff, g = (background >> 8) & 0xff,
                 b = background & 0xff;
  for (int32_t x = 0; x < count; ++x, src += 4, bgr += 3) {
    const uint8_t red = src[kRed], green = src[1], blue = src[kBlue];
    const uint32_t a = src[3];
    if (a == 255) {  // most pixels of most pictures: no blend to work out
      bgr[0] = blue;
      bgr[1] = green;
      bgr[2] = red;
      continue;
    }
    bgr[0] = Over(blue, a, b);
    bgr[1] = Over(green, a, g);
    bgr[2] = Over(red, a, r);
  }
}

}  // namespace tapestrel
