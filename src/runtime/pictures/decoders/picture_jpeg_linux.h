// JPEG pictures decoded by libjpeg itself rather than through GdkPixbuf,
// whose loader passes over libjpeg's warnings: a scan that ends before its
// last block is only a warning there, and the picture comes out grey below.
// Decoded a scanline at a time as the rows are read (picture_rows_linux.h),
// from the file, which is not held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/pictures/decoders/picture.h"
#include "runtime/pictures/decoders/picture_file_linux.h"

namespace tapestrel {

// A vetted JPEG file's picture, bytes [at, at + size) of `file`, which its
// decoding reads from there as the rows are read. Its header is read now.
// A picture of `scans` scans (0 for unknown) is read up to its last scan
// before the first row comes, the last scan as the rows are read. Raises
// the invalid-picture failure for data that libjpeg finds missing or
// damaged, the out-of-memory failure for a size beyond kMaxPicturePixels or
// memory that cannot be had.
std::unique_ptr<Picture> DecodeJpeg(SharedSource file, uint64_t at, size_t size,
                                    int scans);

}  // namespace tapestrel
