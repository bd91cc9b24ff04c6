// Pictures decoded as their rows are read. A decoder gives the rows in
// order from the top; it runs on a thread of its own a few megabytes ahead
// of the reader, so a save composes and writes rows while the next ones are
// decoded, and what is left of a row's decoding is done as it is read. A row
// read again after it was let go of starts the decoder from the top; a failure
// stays with its row and every later one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/pictures/decoders/picture.h"

namespace tapestrel {

class RowDecoder {
 public:
  virtual ~RowDecoder() = default;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  // Bytes Next writes for one row.
  virtual size_t row_bytes() const = 0;
  // From the first row again, the first time too. Raises the picture's
  // invalid-picture or out-of-memory failure.
  virtual void Start() = 0;
  // The next row; after the last one the data's end is checked too. Raises
  // as Start does, where the data is found damaged.
  virtual void Next(uint8_t* row) = 0;
  // What is left of a row's decoding that needs the row above as it ends
  // up (PNG's filters): done by the reader, on a thread of its own, row
  // after row. `above` is null for the first row. Never fails: Next finds
  // what would.
  virtual void Finish(uint8_t* /*row*/, const uint8_t* /*above*/) const {}
  // Pixels [0, count) of a finished row, as B, G, R over `background`.
  virtual void Blend(const uint8_t* row, uint32_t background, uint8_t* bgr,
                     int32_t count) const = 0;
};

// The picture of `decoder`'s rows; nothing is decoded before a row is read.
std::unique_ptr<Picture> DecodedAsRead(std::unique_ptr<RowDecoder> decoder);

}  // namespace tapestrel
