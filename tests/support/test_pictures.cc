#include "support/test_pictures.h"

#include <fstream>
#include <stdexcept>

#include "support/picture_files.h"

namespace tapestrel::test {
namespace {

uint32_t Alpha(const PictureSpec& pic, int x, int y) {
  if (pic.format == "ico") return (x + y) % 5 == 0 ? 0 : 255;
  if (pic.format == "png-alpha") {
    if ((x + y) % 5 == 0) return 0;
    if ((x + 2 * y) % 7 == 0) return 128;
  }
  return 255;
}

Pixels WithAlpha(const PictureSpec& pic) {
  Pixels p = Pattern(pic.width, pic.height);
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x)
      p.at(x, y) = (p.at(x, y) & 0xFFFFFF) | (Alpha(pic, x, y) << 24);
  return p;
}

PictureKind Kind(const std::string& format) {
  if (format == "png" || format == "png-alpha") return PictureKind::kPng;
  if (format == "bmp") return PictureKind::kBmp;
  if (format == "gif") return PictureKind::kGif;
  if (format == "ico") return PictureKind::kIco;
  if (format == "jpeg") return PictureKind::kJpeg;
  throw std::invalid_argument("unknown picture format " + format);
}

uint32_t Blend(uint32_t c, uint32_t bg, uint32_t a) {
  return (c * a + bg * (255 - a) + 127) / 255;
}

}  // namespace

void MakePicture(const PictureSpec& pic, const std::string& path) {
  if (pic.format == "text") {
    std::ofstream(path, std::ios::binary) << "not a picture\r\n";
    return;
  }
  WriteBytes(path, Encode(Kind(pic.format), WithAlpha(pic)));
}

ExpectedPicture::ExpectedPicture(const PictureSpec& pic, uint32_t background)
    : width_(pic.width) {
  Pixels pattern = Pattern(pic.width, pic.height);
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) {
      uint32_t argb = pattern.at(x, y), a = Alpha(pic, x, y), out = 0;
      for (int shift = 0; shift <= 16; shift += 8)
        out |= Blend((argb >> shift) & 0xFF, (background >> shift) & 0xFF, a)
               << shift;
      pixels_.push_back(out);
    }
}

}  // namespace tapestrel::test
