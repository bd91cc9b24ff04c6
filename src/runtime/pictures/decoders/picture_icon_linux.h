// Icons whose picture is a 1-bit entry: GdkPixbuf's loader draws those in
// black and white whatever their palette, where WIC, and Windows itself,
// take the palette's two colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/pictures/decoders/picture.h"

namespace tapestrel {

// Decodes a vetted icon (one entry left in its directory) whose entry is a
// 1-bit bitmap, or returns null to leave it to GdkPixbuf. Raises the
// out-of-memory failure when its bytes cannot be kept.
std::unique_ptr<Picture> DecodeOneBitIcon(const uint8_t* data, size_t size);

}  // namespace tapestrel
