// JPEG pictures decoded by libjpeg itself rather than through GdkPixbuf,
// whose loader passes over libjpeg's warnings: a scan that ends before its
// last block is only a warning there, and the picture comes out grey below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/pictures/picture.h"

namespace tapestrel {

// Decodes a vetted JPEG file. Raises the invalid-picture failure for data
// that libjpeg finds missing or damaged, the out-of-memory failure when the
// pixels cannot be had.
std::unique_ptr<Picture> DecodeJpeg(const uint8_t* data, size_t size);

}  // namespace tapestrel
