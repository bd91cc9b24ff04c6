// Test pictures described by name, format and size (the whole-run cases
// use them), and the pixels expected of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tapestrel::test {

// A generated test picture: a deterministic pattern, with transparent
// pixels where the format carries alpha.
struct PictureSpec {
  std::string name = {};
  // A format's row name (formats.def), png-alpha, one of the hostile ones
  // (hostile_picture_cases.h) or text (not a picture).
  std::string format = {};
  int width = 0;
  int height = 0;
};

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
