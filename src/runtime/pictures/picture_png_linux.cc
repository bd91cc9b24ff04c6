#include "runtime/pictures/picture_png_linux.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/failure/failure.h"
#include "runtime/pictures/huge_pages_linux.h"
#include "runtime/pictures/picture_format.h"
#include "runtime/pictures/rgb_rows_linux.h"

namespace tapestrel {
namespace {

constexpr uint32_t kIhdr = 0x49484452, kIdat = 0x49444154, kIend = 0x49454E44,
                   kTrns = 0x74524E53;

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
         p[3];
}

using Bytes = HugeBytes;

struct Decompressor {
  void operator()(libdeflate_decompressor* d) const {
    libdeflate_free_decompressor(d);
  }
};

// The image data, whole: where it lies in the file when it is one chunk,
// else gathered.
struct ImageData {
  const uint8_t* data = nullptr;
  size_t size = 0;
  Bytes gathered;
};

// False when the file is not of the usual kind: a chunk changes the pixels
// (transparency), or libpng would refuse one (an unknown critical chunk, a
// damaged critical one, image data split by other chunks).
bool FindImageData(const uint8_t* file, size_t size, ImageData& found) {
  size_t first = 0, end = 0, chunks = 0;  // the image data's chunks
  // The vetting has the chunks run whole from the header to the end chunk.
  for (size_t at = 8; at + 12 <= size;) {
    const size_t length = Be32(file + at);
    const uint32_t type = Be32(file + at + 4);
    if (length > size - at - 12) return false;
    const bool critical = (file[at + 4] & 0x20) == 0;
    if (critical && libdeflate_crc32(0, file + at + 4, length + 4) !=
                        Be32(file + at + 8 + length))
      return false;
    if (type == kIdat) {
      if (chunks > 0 && end != at) return false;
      if (chunks++ == 0) first = at;
      found.size += length;
      end = at + 12 + length;
    } else if (type == kIend) {
      break;
    } else if (type == kTrns || (critical && type != kIhdr)) {
      return false;
    }
    at += 12 + length;
  }
  if (chunks == 0) return false;
  if (chunks == 1) {
    found.data = file + first + 8;
    return true;
  }
  found.gathered = AllocateHugeBytes(found.size);
  uint8_t* out = found.gathered.get();
  for (size_t at = first; at < end;) {
    const size_t length = Be32(file + at);
    std::memcpy(out, file + at + 8, length);
    out += length;
    at += 12 + length;
  }
  found.data = found.gathered.get();
  return true;
}

uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c),
            pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes each row's filter in place, from the top; false for a filter
// that does not exist.
bool Unfilter(uint8_t* rows, size_t stride, uint32_t height, size_t bpp) {
  const size_t n = stride - 1;
  // Above the first row is a row of zeros.
  Bytes zeros(static_cast<uint8_t*>(std::calloc(n, 1)));
  if (!zeros) Raise(Err::kOutOfMemory);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = rows + static_cast<size_t>(y) * stride;
    uint8_t* cur = row + 1;
    const uint8_t* prev = y > 0 ? cur - stride : zeros.get();
    switch (row[0]) {
      case 0:
        break;
      case 1:
        for (size_t x = bpp; x < n; ++x) cur[x] += cur[x - bpp];
        break;
      case 2:
        for (size_t x = 0; x < n; ++x) cur[x] += prev[x];
        break;
      case 3:
        for (size_t x = 0; x < bpp; ++x) cur[x] += prev[x] >> 1;
        for (size_t x = bpp; x < n; ++x)
          cur[x] += (cur[x - bpp] + prev[x]) >> 1;
        break;
      case 4:
        for (size_t x = 0; x < bpp; ++x) cur[x] += prev[x];
        for (size_t x = bpp; x < n; ++x)
          cur[x] += Paeth(cur[x - bpp], prev[x], prev[x - bpp]);
        break;
      default:
        return false;
    }
  }
  return true;
}

// Rows of R, G, B (and A), each after its filter byte.
class PngPicture final : public Picture {
 public:
  PngPicture(Bytes rows, int32_t width, int32_t height, size_t stride,
             bool alpha)
      : rows_(std::move(rows)),
        width_(width),
        height_(height),
        stride_(stride),
        alpha_(alpha) {}

  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }
  void BlendRow(int32_t y, uint32_t background, uint8_t* bgr,
                int32_t count) const override {
    if (y < 0 || y >= height_) return;
    BlendRgbRow(rows_.get() + static_cast<size_t>(y) * stride_ + 1, alpha_,
                background, bgr, std::min(count, width_));
  }

 private:
  Bytes rows_;
  int32_t width_;
  int32_t height_;
  size_t stride_;
  bool alpha_;
};

}  // namespace

std::unique_ptr<Picture> DecodeUsualPng(const uint8_t* file, size_t size) {
  if (size < 33) return nullptr;
  const uint8_t* header = file + 16;
  const uint32_t width = Be32(header), height = Be32(header + 4);
  const uint8_t depth = header[8], colour = header[9];
  // Deflate, adaptive filters, not interlaced.
  if (depth != 8 || (colour != 2 && colour != 6) || header[10] != 0 ||
      header[11] != 0 || header[12] != 0 || width == 0 || height == 0 ||
      uint64_t{width} * height > kMaxPicturePixels)
    return nullptr;
  ImageData data;
  if (!FindImageData(file, size, data)) return nullptr;

  const size_t bpp = colour == 6 ? 4 : 3;
  const size_t stride = 1 + size_t{width} * bpp;
  const size_t bytes = stride * height;
  Bytes rows = AllocateHugeBytes(bytes);
  std::unique_ptr<libdeflate_decompressor, Decompressor> inflater(
      libdeflate_alloc_decompressor());
  if (!inflater) Raise(Err::kOutOfMemory);
  // Exactly the rows, or the loader judges: it takes some streams that
  // run on past them.
  if (libdeflate_zlib_decompress(inflater.get(), data.data, data.size,
                                 rows.get(), bytes, nullptr) !=
      LIBDEFLATE_SUCCESS)
    return nullptr;
  inflater.reset();
  data.gathered.reset();
  if (!Unfilter(rows.get(), stride, height, bpp)) return nullptr;

  auto* picture = new (std::nothrow)
      PngPicture(std::move(rows), static_cast<int32_t>(width),
                 static_cast<int32_t>(height), stride, colour == 6);
  if (picture == nullptr) Raise(Err::kOutOfMemory);
  return std::unique_ptr<Picture>(picture);
}

}  // namespace tapestrel
