// PNG pictures of the usual kind, 8-bit RGB or RGBA and not interlaced,
// inflated by libdeflate in one call and unfiltered here: GdkPixbuf's
// loader takes three times as long over a large photo. Every other PNG, and
// any this path finds fault with, is left to GdkPixbuf, so the verdict on an
// unusual or damaged file stays the loader's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/pictures/picture.h"

namespace tapestrel {

// Decodes a vetted PNG file, or returns null to leave it to GdkPixbuf.
// Raises the out-of-memory failure when the pixels cannot be had.
std::unique_ptr<Picture> DecodeUsualPng(const uint8_t* data, size_t size);

}  // namespace tapestrel
