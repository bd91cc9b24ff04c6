#include "support/test_pictures.h"

#include <fstream>
#include <stdexcept>
#include <utility>

#include "support/hostile_pictures.h"
#include "support/picture_files.h"

namespace tapestrel::test {
namespace {

bool IsIcon(const PictureSpec& pic) { return pic.format.rfind("ico", 0) == 0; }

// The first frame of a "gif-inset" or "gif-beyond" picture, at (3, 2): within
// the screen, or reaching past its right and bottom edges.
constexpr int kInsetLeft = 3, kInsetTop = 2;
bool IsPlacedGif(const PictureSpec& pic) {
  return pic.format == "gif-inset" || pic.format == "gif-beyond";
}
Pixels Inset(const PictureSpec& pic) {
  return pic.format == "gif-inset" ? Pattern(pic.width - 8, pic.height - 6)
                                   : Pattern(pic.width + 2, pic.height + 2);
}

// The two colours of an "ico-1bit" picture, in stripes.
constexpr uint32_t kOneBitColours[] = {0x2050A0, 0xE0C030};
Pixels TwoColours(int32_t width, int32_t height) {
  Pixels p{width, height,
           std::vector<uint32_t>(static_cast<size_t>(width) * height)};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      p.at(x, y) = 0xFF000000u | kOneBitColours[(x / 3 + y / 2) % 2];
  return p;
}

// JPEGs of GreyBlocks, which decode exactly.
bool IsGreyJpeg(const PictureSpec& pic) {
  return pic.format.rfind("jpeg-grey", 0) == 0;
}

uint32_t Alpha(const PictureSpec& pic, int x, int y) {
  if (IsPlacedGif(pic)) {
    const Pixels frame = Inset(pic);
    x -= kInsetLeft;
    y -= kInsetTop;
    return x >= 0 && y >= 0 && x < frame.width && y < frame.height ? 255 : 0;
  }
  if (IsIcon(pic)) return (x + y) % 5 == 0 ? 0 : 255;
  if (pic.format == "png-alpha") {
    if ((x + y) % 5 == 0) return 0;
    if ((x + 2 * y) % 7 == 0) return 128;
  }
  return 255;
}

// A picture of a format (named as its row) that keeps flat blocks, not
// every colour.
bool Lossy(const PictureSpec& pic) {
  for (const PictureFormatRow& row : PictureFormats())
    if (pic.format == row.name) return !KeptBy(row.id).every_colour;
  return false;
}

// The picture's colours, before its alpha.
Pixels Source(const PictureSpec& pic) {
  if (pic.format == "ico-1bit") return TwoColours(pic.width, pic.height);
  if (IsGreyJpeg(pic) || Lossy(pic)) return GreyBlocks(pic.width, pic.height);
  return Pattern(pic.width, pic.height);
}

Pixels WithAlpha(const PictureSpec& pic) {
  Pixels p = Source(pic);
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x)
      p.at(x, y) = (p.at(x, y) & 0xFFFFFF) | (Alpha(pic, x, y) << 24);
  return p;
}

// A format's row by its name (formats.def), so that a case can be made of
// every format.
PictureKind Kind(const std::string& format) {
  if (format == "png-alpha") return PictureKind::kPng;
  for (const PictureFormatRow& row : PictureFormats())
    if (format == row.name) return row.id;
  throw std::invalid_argument("unknown picture format " + format);
}

uint32_t Blend(uint32_t c, uint32_t bg, uint32_t a) {
  return (c * a + bg * (255 - a) + 127) / 255;
}

}  // namespace

// The pictures of the hostile table (hostile_picture_cases.h).
Bytes Hostile(const PictureSpec& pic) {
  const int w = pic.width, h = pic.height;
  const Pixels decoy = Pattern(16, 16);
  if (pic.format == "png-rows-missing") return PngWithRowsMissing(w, h, 4);
  if (pic.format == "png-broken-off") return PngWithDataBrokenOff(w, h);
  if (pic.format == "png-claiming")
    return PngClaimingMuchWithLittleData(static_cast<uint32_t>(w),
                                         static_cast<uint32_t>(h));
  if (pic.format == "jpeg-cut") return JpegCutInItsScan(w, h);
  if (pic.format == "jpeg-scans")
    return JpegOfScans(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 600);
  // libpng refuses a second header, one after the data, and a chunk name
  // not of four letters.
  const Bytes ihdr = {0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0};
  if (pic.format == "png-second-header")
    return WithChunk(Encode(PictureKind::kPng, WithAlpha(pic)), "IHDR", "IHDR",
                     ihdr);
  if (pic.format == "png-header-after-data")
    return WithChunk(Encode(PictureKind::kPng, WithAlpha(pic)), "IDAT", "IHDR",
                     ihdr);
  if (pic.format == "png-chunk-name")
    return WithChunk(Encode(PictureKind::kPng, WithAlpha(pic)), "IHDR", "t3Xt",
                     {'x'});
  // A wrong checksum in any chunk, and a zlib header RFC 1950 forbids.
  const std::pair<const char*, std::pair<const char*, int>> bad_checksums[] = {
      {"png-bad-header-checksum", {"IHDR", 0}},
      {"png-bad-text-checksum", {"tEXt", 0}},
      {"png-bad-first-data-checksum", {"IDAT", 0}},
      {"png-bad-middle-data-checksum", {"IDAT", 1}},
      {"png-bad-last-data-checksum", {"IDAT", -1}},
      {"png-bad-end-checksum", {"IEND", 0}},
  };
  for (const auto& [name, chunk] : bad_checksums)
    if (pic.format == name)
      return PngWithBadChecksum(WithAlpha(pic), chunk.first, chunk.second);
  if (pic.format == "png-zlib-window")  // 64 KiB
    return PngWithZlibHeader(WithAlpha(pic), 0x88, 0x1C);
  if (pic.format == "png-zlib-check")  // the header's check bits wrong
    return PngWithZlibHeader(WithAlpha(pic), 0x78, 0x02);
  if (pic.format == "png-wide-grey")
    return PngOfZeros(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 0);
  if (pic.format == "png-wide-rgb")
    return PngOfZeros(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 2);
  if (pic.format == "ico-1bit")
    return IconOfOneBit(WithAlpha(pic), kOneBitColours[0], kOneBitColours[1]);
  if (pic.format == "ico-shared-png")
    return IconOfOneSharedPng(WithAlpha(pic), 65535, 500000);
  if (pic.format == "jpeg-grey-fill-end")
    return WithFillBytes(JpegOfGreyBlocks(w, h, 0, false), 0, 3);
  if (pic.format == "jpeg-grey-fill-restarts")
    return WithFillBytes(JpegOfGreyBlocks(w, h, 1, false), 1, 0);
  if (pic.format == "jpeg-stray-bytes")
    return WithBytesAfterTheScan(JpegOfGreyBlocks(w, h, 0, false));
  if (pic.format == "jpeg-arithmetic-cut")
    return CutInItsFirstScan(JpegOfGreyBlocks(w, h, 0, true));
  if (pic.format == "ico-png") return IconOf({{decoy}, {WithAlpha(pic), true}});
  if (pic.format == "ico-mixed")
    return IconOf({{decoy, true}, {WithAlpha(pic)}});
  if (IsPlacedGif(pic))
    return GifOfFrames(w, h, kInsetLeft, kInsetTop, Inset(pic), 1);
  if (pic.format == "gif-frames")
    return GifOfFrames(w, h, 0, 0, Pattern(w, h), 100000);
  if (pic.format == "gif-screen")
    return GifOfFrames(w, h, 0, 0, Pattern(1, 1), 0);
  return {};
}

void MakePicture(const PictureSpec& pic, const std::string& path) {
  if (pic.format == "text") {
    std::ofstream(path, std::ios::binary) << "not a picture\r\n";
    return;
  }
  Bytes hostile = Hostile(pic);
  WriteBytes(path, !hostile.empty() ? hostile
                                    : Encode(Kind(pic.format), WithAlpha(pic)));
}

ExpectedPicture::ExpectedPicture(const PictureSpec& pic, uint32_t background)
    : width_(pic.width) {
  Pixels pattern = Source(pic);
  const Pixels inset = IsPlacedGif(pic) ? Inset(pic) : Pixels{};
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) {
      uint32_t argb = pattern.at(x, y), a = Alpha(pic, x, y), out = 0;
      if (IsPlacedGif(pic) && a != 0)
        argb = inset.at(x - kInsetLeft, y - kInsetTop);
      for (int shift = 0; shift <= 16; shift += 8)
        out |= Blend((argb >> shift) & 0xFF, (background >> shift) & 0xFF, a)
               << shift;
      pixels_.push_back(out);
    }
}

}  // namespace tapestrel::test
