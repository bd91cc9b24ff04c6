// A decoded picture: straight-alpha pixels, drawn row by row over a
// background. Its rows may be decoded only as they are read, from the top:
// a row found damaged then raises the failure a whole decode would have.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tapestrel {

class Picture {
 public:
  virtual ~Picture() = default;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  // Writes pixels [0, count) of row y (from the top), blended over
  // `background` (0x00RRGGBB), as B, G, R bytes. Raises the invalid-picture
  // or out-of-memory failure of a picture decoded as it is read.
  virtual void BlendRow(int32_t y, uint32_t background, uint8_t* bgr,
                        int32_t count) const = 0;
  // Raises what decoding the rows not yet read meets; nothing for a
  // picture decoded whole.
  virtual void Check() const {}
};

// Reads a whole picture file; keeps no hold on it afterwards. Raises
// file-not-found, permission, invalid-picture or out-of-memory failures for
// what its structure and size tell; the rest may come as its rows are read.
std::unique_ptr<Picture> LoadPicture(const std::string& path);

}  // namespace tapestrel
