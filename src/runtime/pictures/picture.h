// A decoded picture: straight-alpha pixels in the decoder's own buffer,
// drawn row by row over a background and then let go.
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
  // `background` (0x00RRGGBB), as B, G, R bytes.
  virtual void BlendRow(int32_t y, uint32_t background, uint8_t* bgr,
                        int32_t count) const = 0;
};

// Reads a whole picture file; keeps no hold on it afterwards. Raises
// file-not-found, permission, invalid-picture or out-of-memory failures.
std::unique_ptr<Picture> LoadPicture(const std::string& path);

}  // namespace tapestrel
