#include "runtime/pictures/picture_jpeg_linux.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/failure/failure.h"
#include "runtime/pictures/huge_pages_linux.h"
#include "runtime/pictures/picture_format.h"

namespace tapestrel {
namespace {

// libjpeg reports through callbacks; a failure leaves by longjmp, so the
// functions that call it hold nothing that needs destroying.
struct Decoder {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  std::jmp_buf escape;
  Err failure = Err::kInvalidPicture;
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<Decoder*>(cinfo);
  d->failure = cinfo->err->msg_code == JERR_OUT_OF_MEMORY
                   ? Err::kOutOfMemory
                   : Err::kInvalidPicture;
  std::longjmp(d->escape, 1);
}

// Warnings that mean pixels are missing or made up: the data of a scan ends
// early or is damaged, or a scan comes without the ones it refines. Others
// (stray bytes between segments, say) are common in real files and harmless.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  switch (cinfo->err->msg_code) {
    case JWRN_HIT_MARKER:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
      reinterpret_cast<Decoder*>(cinfo)->failure = Err::kInvalidPicture;
      std::longjmp(reinterpret_cast<Decoder*>(cinfo)->escape, 1);
    default:
      return;
  }
}

void OnOutput(j_common_ptr) {}  // never on standard error

bool ReadHeader(Decoder* d, const uint8_t* data, size_t size) {
  if (setjmp(d->escape) != 0) return false;
  jpeg_mem_src(&d->cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d->cinfo, TRUE);
  const J_COLOR_SPACE in = d->cinfo.jpeg_color_space;
  d->cinfo.out_color_space =
      in == JCS_CMYK || in == JCS_YCCK ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_start_decompress(&d->cinfo);  // reads every scan of a progressive one
  return true;
}

// Inverted CMYK, as Photoshop writes it and as GdkPixbuf takes every
// CMYK JPEG to be; in place, from the left, as B, G, R.
void CmykToBgr(uint8_t* row, JDIMENSION width) {
  for (JDIMENSION x = 0; x < width; ++x) {
    const unsigned c = row[4 * x], m = row[4 * x + 1], y = row[4 * x + 2],
                   k = row[4 * x + 3];
    row[3 * x] = static_cast<uint8_t>(k * y / 255);
    row[3 * x + 1] = static_cast<uint8_t>(k * m / 255);
    row[3 * x + 2] = static_cast<uint8_t>(k * c / 255);
  }
}

bool ReadRows(Decoder* d, uint8_t* pixels, size_t stride) {
  if (setjmp(d->escape) != 0) return false;
  jpeg_decompress_struct& cinfo = d->cinfo;
  const bool cmyk = cinfo.out_color_space == JCS_CMYK;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + cinfo.output_scanline * stride;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) return false;
    if (cmyk) CmykToBgr(row, cinfo.output_width);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

// Rows of B, G, R from the top, opaque.
class JpegPicture final : public Picture {
 public:
  JpegPicture(HugeBytes pixels, int32_t width,
              int32_t height, size_t stride)
      : pixels_(std::move(pixels)),
        width_(width),
        height_(height),
        stride_(stride) {}

  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }
  void BlendRow(int32_t y, uint32_t, uint8_t* bgr,
                int32_t count) const override {
    if (y < 0 || y >= height_ || count <= 0) return;
    if (count > width_) count = width_;
    std::memcpy(bgr, pixels_.get() + static_cast<size_t>(y) * stride_,
                3 * static_cast<size_t>(count));
  }

 private:
  HugeBytes pixels_;
  int32_t width_;
  int32_t height_;
  size_t stride_;
};

class DecoderGuard {
 public:
  explicit DecoderGuard(Decoder& d) : d_(d) {}
  ~DecoderGuard() { jpeg_destroy_decompress(&d_.cinfo); }
  DecoderGuard(const DecoderGuard&) = delete;
  DecoderGuard& operator=(const DecoderGuard&) = delete;

 private:
  Decoder& d_;
};

}  // namespace

std::unique_ptr<Picture> DecodeJpeg(const uint8_t* data, size_t size) {
  auto* d = new (std::nothrow) Decoder();
  if (d == nullptr) Raise(Err::kOutOfMemory);
  std::unique_ptr<Decoder> owner(d);
  d->cinfo.err = jpeg_std_error(&d->err);
  d->err.error_exit = OnError;
  d->err.emit_message = OnMessage;
  d->err.output_message = OnOutput;
  jpeg_create_decompress(&d->cinfo);
  DecoderGuard guard(*d);

  if (!ReadHeader(d, data, size)) Raise(d->failure);
  const uint64_t width = d->cinfo.output_width, height = d->cinfo.output_height;
  if (width == 0 || height == 0) Raise(Err::kInvalidPicture);
  if (width * height > kMaxPicturePixels) Raise(Err::kOutOfMemory);
  // Room for a row of C, M, Y, K before it becomes B, G, R.
  const size_t stride = static_cast<size_t>(width) * 3;
  const size_t bytes = stride * static_cast<size_t>(height) + width;
  HugeBytes pixels = AllocateHugeBytes(bytes);
  if (!ReadRows(d, pixels.get(), stride)) Raise(d->failure);

  auto* picture = new (std::nothrow)
      JpegPicture(std::move(pixels), static_cast<int32_t>(width),
                  static_cast<int32_t>(height), stride);
  if (picture == nullptr) Raise(Err::kOutOfMemory);
  return std::unique_ptr<Picture>(picture);
}

}  // namespace tapestrel
