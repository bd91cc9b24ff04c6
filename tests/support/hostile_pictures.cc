#include "support/hostile_pictures.h"

#include <algorithm>
#include <stdexcept>

namespace tapestrel::test {
namespace {

// A PNG written by Encode with its size in IHDR replaced.
Bytes WithClaimedSize(Bytes png, uint32_t width, uint32_t height) {
  SetBe32(png, 16, width);
  SetBe32(png, 20, height);
  SetBe32(png, 29, Crc32(png.data() + 12, 17));  // IHDR's type and data
  return png;
}

}  // namespace

Bytes PngWithRowsMissing(int32_t width, int32_t height, int32_t rows) {
  return WithClaimedSize(Encode(PictureKind::kPng, Pattern(width, rows)),
                         static_cast<uint32_t>(width),
                         static_cast<uint32_t>(height));
}

Bytes PngWithDataBrokenOff(int32_t width, int32_t height) {
  const Bytes png = Encode(PictureKind::kPng, Pattern(width, height));
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length =
        png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    if (!std::equal(png.begin() + at + 4, png.begin() + at + 8, "IDAT")) {
      at += 12 + length;
      continue;
    }
    const uint32_t kept = length * 3 / 4;
    Bytes out(png.begin(), png.begin() + at + 8 + kept);
    SetBe32(out, at, kept);
    out.resize(out.size() + 4);
    SetBe32(out, out.size() - 4, Crc32(out.data() + at + 4, kept + 4));
    out.insert(out.end(),
               {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    return out;
  }
  throw std::runtime_error("PNG without IDAT");
}

Bytes PngClaimingMuchWithLittleData(uint32_t width, uint32_t height) {
  return WithClaimedSize(Encode(PictureKind::kPng, Pattern(1, 1)), width,
                         height);
}

Bytes JpegCutInItsScan(int32_t width, int32_t height) {
  return CutInItsFirstScan(Encode(PictureKind::kJpeg, Pattern(width, height)));
}

Bytes CutInItsFirstScan(Bytes jpeg) {
  for (size_t at = 2; at + 4 <= jpeg.size();) {
    const size_t length = jpeg[at + 2] << 8 | jpeg[at + 3];
    if (jpeg[at + 1] == 0xDA) {
      const size_t data = at + 2 + length;
      const size_t end = jpeg.size() - 2;  // before the end-of-image marker
      jpeg.resize(data + (end - data) / 4);
      jpeg.insert(jpeg.end(), {0xFF, 0xD9});
      return jpeg;
    }
    at += 2 + length;
  }
  throw std::runtime_error("JPEG without a scan");
}

Bytes JpegOfScans(uint32_t width, uint32_t height, int scans) {
  Bytes out = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  out.insert(out.end(), 64, 1);  // one quantisation table of ones
  out.insert(out.end(),
             {0xFF, 0xC2, 0, 11, 8, static_cast<uint8_t>(height >> 8),
              static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8),
              static_cast<uint8_t>(width), 1, 1, 0x11, 0});
  // DC and AC tables of one one-bit code each: 0 (no difference, or EOB).
  for (uint8_t table : {0x00, 0x10}) {
    out.insert(out.end(), {0xFF, 0xC4, 0, 20, table, 1});
    out.insert(out.end(), 15, 0);
    out.push_back(0);
  }
  for (int i = 0; i < scans; ++i) {
    // The DC scan first, then refinements of it: one bit each.
    const uint8_t approx = i == 0 ? 0x01 : 0x10;
    out.insert(out.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 0, approx, 0x00});
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

Bytes IconOf(const std::vector<IconEntry>& entries) {
  std::vector<Bytes> images;
  for (const IconEntry& e : entries) {
    Bytes file =
        Encode(e.png ? PictureKind::kPng : PictureKind::kIcon, e.pixels);
    if (!e.png) {  // the one entry of a one-entry icon
      const uint32_t size = file[14] | file[15] << 8 | file[16] << 16;
      const uint32_t offset = file[18] | file[19] << 8 | file[20] << 16;
      file = Bytes(file.begin() + offset, file.begin() + offset + size);
    }
    images.push_back(std::move(file));
  }
  Bytes out = {0, 0, 1, 0};
  PutLe16(out, static_cast<uint32_t>(entries.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const Pixels& p = entries[i].pixels;
    out.push_back(static_cast<uint8_t>(p.width));  // 256 is written 0
    out.push_back(static_cast<uint8_t>(p.height));
    out.insert(out.end(), {0, 0});
    PutLe16(out, 1);
    PutLe16(out, 32);
    PutLe32(out, static_cast<uint32_t>(images[i].size()));
    PutLe32(out, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const Bytes& image : images)
    out.insert(out.end(), image.begin(), image.end());
  return out;
}

Bytes GifOfFrames(int32_t width, int32_t height, int32_t left, int32_t top,
                  const Pixels& frame, int more) {
  const Pixels dot{1, 1, {0xFF102030}};
  std::vector<GifFrame> frames(1 + static_cast<size_t>(more), {0, 0, dot});
  frames[0] = {left, top, frame};
  return EncodeGifFrames(width, height, frames);
}

}  // namespace tapestrel::test
