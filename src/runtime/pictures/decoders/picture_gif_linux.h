// GIF pictures decoded here rather than by GdkPixbuf, whose loader takes time
// growing with the square of a file given it at once and holds the picture
// whole: the first frame's rows are decoded from the file as they are read
// (picture_rows_linux.h), by an LZW decoder of our own (gif_lzw.h). The file's
// blocks are read as GdkPixbuf's loader reads them, so that its verdict on a
// file, and its pixels, stay what they were.
#pragma once

#include <memory>

#include "runtime/pictures/decoders/picture.h"
#include "runtime/pictures/decoders/picture_file_linux.h"
#include "runtime/pictures/formats/picture_format.h"

namespace tapestrel {

// The picture of a vetted GIF file, whose bytes the decoder reads up to
// vetted.size, the last of them taken for a trailer. Its blocks are read
// now; a file the loader would refuse raises the invalid-picture failure (or
// the out-of-memory one, for a frame it could not hold). Its rows decode
// later, without a failure of their own: damaged image data ends in
// transparent pixels, as the loader drew them.
std::unique_ptr<Picture> DecodeGif(SharedSource file,
                                   const VettedPicture& vetted);

}  // namespace tapestrel
