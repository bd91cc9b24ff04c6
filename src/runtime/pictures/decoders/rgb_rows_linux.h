// Rows of R, G, B (and straight alpha) bytes, as both GdkPixbuf and PNG
// hold them, drawn as B, G, R over a background.
#pragma once

#include <cstdint>

#include "runtime/pictures/decoders/blend.h"

namespace tapestrel {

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
  BlendAlphaRow<0, 2>(src, background, bgr, count);
}

}  // namespace tapestrel
