// BMP pictures of uncompressed rows decoded here, each row read from the
// file as it is wanted (a positioned read a few rows at a time, from the
// bottom of the file or from its top as the picture is stored), where
// GdkPixbuf's loader holds the picture whole. Its verdicts on a header and
// its pixels stay: the header is read as it reads it, each pixel made as it
// makes it. Run-length pictures are left to it.
#pragma once

#include <memory>

#include "runtime/pictures/decoders/picture.h"
#include "runtime/pictures/decoders/picture_file_linux.h"
#include "runtime/pictures/formats/picture_format.h"

namespace tapestrel {

// The picture of a vetted BMP file, or null to leave a run-length one to
// the loader. Raises the invalid-picture failure for a header the loader
// refuses, and for rows, a palette or colour masks the file does not hold.
std::unique_ptr<Picture> DecodeBmp(SharedSource file,
                                   const VettedPicture& vetted);

}  // namespace tapestrel
