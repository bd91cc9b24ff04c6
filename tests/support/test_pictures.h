// Pictures described by a whole-run case, and the pixels expected of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/whole_run_cases.h"

namespace tapestrel::test {

void MakePicture(const PictureSpec& pic, const std::string& path);

// The pixels the wallpaper bitmap should hold for a picture, as 0x00RRGGBB,
// transparent parts showing `background`.
class ExpectedPicture {
 public:
  ExpectedPicture(const PictureSpec& pic, uint32_t background);
  uint32_t at(int x, int y) const {
    return pixels_[static_cast<size_t>(y) * width_ + x];
  }

 private:
  int width_;
  std::vector<uint32_t> pixels_;
};

}  // namespace tapestrel::test
