#include "support/test_pictures.h"

#include <fstream>
#include <stdexcept>

#include "support/picture_files.h"

namespace tapestrel::test {
namespace {

uint32_t Alpha(const PictureSpec& spec, int x, int y) {
  if (spec.format == "ico") return (x + y) % 5 == 0 ? 0 : 255;
  if (spec.format == "png-alpha") {
    if ((x + y) % 5 == 0) return 0;
    if ((x + 2 * y) % 7 == 0) return 128;
  }
  return 255;
}

Pixels WithAlpha(const PictureSpec& spec) {
  Pixels p = Pattern(spec.width, spec.height);
  for (int y = 0; y < spec.height; ++y)
    for (int x = 0; x < spec.width; ++x)
      p.at(x, y) = (p.at(x, y) & 0xFFFFFF) | (Alpha(spec, x, y) << 24);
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

void MakePicture(const PictureSpec& spec, const std::string& path) {
  if (spec.format == "text") {
    std::ofstream(path, std::ios::binary) << "not a picture\r\n";
    return;
  }
  WriteBytes(path, Encode(Kind(spec.format), WithAlpha(spec)));
}

ExpectedPicture::ExpectedPicture(const PictureSpec& spec, uint32_t background)
    : width_(spec.width) {
  Pixels pattern = Pattern(spec.width, spec.height);
  for (int y = 0; y < spec.height; ++y)
    for (int x = 0; x < spec.width; ++x) {
      uint32_t argb = pattern.at(x, y), a = Alpha(spec, x, y), out = 0;
      for (int shift = 0; shift <= 16; shift += 8)
        out |= Blend((argb >> shift) & 0xFF, (background >> shift) & 0xFF, a)
               << shift;
      pixels_.push_back(out);
    }
}

}  // namespace tapestrel::test
