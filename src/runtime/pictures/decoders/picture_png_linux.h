// PNG pictures of the usual kind, 8-bit RGB or RGBA, not interlaced and
// without a transparency chunk, inflated by ISA-L as their rows are read,
// from the file, and unfiltered here: GdkPixbuf's loader takes longer over
// a large photo, and holds it whole. Every other PNG is left to GdkPixbuf,
// and so is any in which this path finds fault, when it finds it: the
// verdict on an unusual or damaged file stays the loader's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/pictures/decoders/picture.h"
#include "runtime/pictures/decoders/picture_file_linux.h"

namespace tapestrel {

// Rows of R, G, B (and straight alpha) bytes, as a whole decode gave them.
class WholeRows {
 public:
  virtual ~WholeRows() = default;
  virtual bool alpha() const = 0;
  virtual const uint8_t* Row(int32_t y) const = 0;
};

// The loader's verdict on the same file: its rows, or its failure raised.
using LoaderVerdict = std::function<std::unique_ptr<WholeRows>()>;

// The picture of a vetted PNG file, bytes [at, at + size) of `file`, read
// from it as the rows are; or null to leave the file to the loader now.
// Should its rows turn out damaged, or its data not end with its rows,
// `verdict` is asked: its failure is the picture's, or its rows go on from
// there. Raises the out-of-memory failure when the rows cannot be had.
std::unique_ptr<Picture> DecodeUsualPng(SharedSource file, uint64_t at,
                                        size_t size, LoaderVerdict verdict);

}  // namespace tapestrel
