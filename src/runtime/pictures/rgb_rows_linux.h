// Rows of R, G, B (and straight alpha) bytes, as both GdkPixbuf and PNG
// hold them, drawn as B, G, R over a background.
#pragma once

#include <cstdint>

namespace tapestrel {

inline uint8_t Blend(uint32_t c, uint32_t a, uint32_t bg) {
  return static_cast<uint8_t>((c * a + bg * (255 - a) + 127) / 255);
}

// One pixel from R, G, B to B, G, R. Read whole before it is written, so
// the compiler need not fear that a store changes the next load.
inline void Swizzle(const uint8_t* rgb, uint8_t* bgr) {
  const uint8_t red = rgb[0], green = rgb[1], blue = rgb[2];
  bgr[0] = blue;
  bgr[1] = green;
  bgr[2] = red;
}

// `count` pixels of `src` (R, G, B, then A when `alpha`) into `bgr`.
inline void BlendRgbRow(const uint8_t* src, bool alpha, uint32_t background,
                        uint8_t* bgr, int32_t count) {
  if (!alpha) {
    for (int32_t x = 0; x < count; ++x, src += 3, bgr += 3) Swizzle(src, bgr);
    return;
  }
  const uint32_t r = (background >> 16) & 0xff, g = (background >> 8) & 0xff,
                 b = background & 0xff;
  for (int32_t x = 0; x < count; ++x, src += 4, bgr += 3) {
    const uint32_t a = src[3];
    if (a == 255) {
      Swizzle(src, bgr);
      continue;
    }
    bgr[0] = Blend(src[2], a, b);
    bgr[1] = Blend(src[1], a, g);
    bgr[2] = Blend(src[0], a, r);
  }
}

}  // namespace tapestrel
