// JPEG pictures decoded by libjpeg itself rather than through GdkPixbuf,
// whose loader passes over libjpeg's warnings: a scan that ends before its
// last block is only a warning there, and the picture comes out grey below.
// Decoded a scanline at a time as the rows are read (picture_rows_linux.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/pictures/picture.h"
#include "runtime/pictures/picture_rows_linux.h"

namespace tapestrel {

// A vetted JPEG file's picture, its bytes [data, data + size) held by
// `file`. Its header is read now; its rows as they are read. Raises the
// invalid-picture failure for data that libjpeg finds missing or damaged,
// the out-of-memory failure for a size beyond kMaxPicturePixels or memory
// that cannot be had.
std::unique_ptr<Picture> DecodeJpeg(SharedFile file, const uint8_t* data,
                                    size_t size);

}  // namespace tapestrel
