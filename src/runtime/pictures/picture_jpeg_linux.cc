#include "runtime/pictures/picture_jpeg_linux.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>

#include "runtime/failure/failure.h"
#include "runtime/pictures/jpeg_scans.h"
#include "runtime/pictures/picture_format.h"
#include "runtime/pictures/picture_rows_linux.h"
#include "runtime/worker.h"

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
  return true;
}

// From the top: a progressive picture's scans are all read here.
bool StartDecoding(Decoder* d, const uint8_t* data, size_t size) {
  if (setjmp(d->escape) != 0) return false;
  jpeg_abort_decompress(&d->cinfo);
  if (!ReadHeader(d, data, size)) return false;
  if (setjmp(d->escape) != 0) return false;
  jpeg_start_decompress(&d->cinfo);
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

// The next row, and after the last one the rest of the data.
bool ReadRow(Decoder* d, uint8_t* row) {
  if (setjmp(d->escape) != 0) return false;
  jpeg_decompress_struct& cinfo = d->cinfo;
  JSAMPROW rows[] = {row};
  if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) return false;
  if (cinfo.out_color_space == JCS_CMYK) CmykToBgr(row, cinfo.output_width);
  if (cinfo.output_scanline == cinfo.output_height)
    jpeg_finish_decompress(&cinfo);
  return true;
}

// Rows of B, G, R from the top, opaque, as libjpeg decodes them.
class JpegRows final : public RowDecoder {
 public:
  JpegRows(SharedFile file, const uint8_t* data, size_t size)
      : file_(std::move(file)), data_(data), size_(size) {
    d_.cinfo.err = jpeg_std_error(&d_.err);
    d_.err.error_exit = OnError;
    d_.err.emit_message = OnMessage;
    d_.err.output_message = OnOutput;
    jpeg_create_decompress(&d_.cinfo);
  }
  ~JpegRows() override { jpeg_destroy_decompress(&d_.cinfo); }
  JpegRows(const JpegRows&) = delete;
  JpegRows& operator=(const JpegRows&) = delete;

  // The header, on loading: the size, and what is wrong with it.
  void ReadSize() {
    if (!ReadHeader(&d_, data_, size_)) Raise(d_.failure);
    // At full scale the output is the image's own size.
    width_ = d_.cinfo.image_width;
    height_ = d_.cinfo.image_height;
    if (width_ == 0 || height_ == 0) Raise(Err::kInvalidPicture);
    if (uint64_t{width_} * height_ > kMaxPicturePixels)
      Raise(Err::kOutOfMemory);
    cmyk_ = d_.cinfo.out_color_space == JCS_CMYK;
  }

  int32_t width() const override { return static_cast<int32_t>(width_); }
  int32_t height() const override { return static_cast<int32_t>(height_); }
  // Room for a row of C, M, Y, K before it becomes B, G, R.
  size_t row_bytes() const override { return size_t{width_} * (cmyk_ ? 4 : 3); }

  void Start() override {
    StartWalk();
    if (!StartDecoding(&d_, data_, size_)) Raise(d_.failure);
    if (d_.cinfo.output_width != width_ || d_.cinfo.output_height != height_)
      Raise(Err::kInvalidPicture);
  }
  void Next(uint8_t* row) override {
    if (!ReadRow(&d_, row)) Raise(d_.failure);
    if (d_.cinfo.output_scanline == height_) EndWalk();
  }
  void Blend(const uint8_t* row, uint32_t, uint8_t* bgr,
             int32_t count) const override {
    std::memcpy(bgr, row, 3 * static_cast<size_t>(count));
  }

 private:
  SharedFile file_;  // holds the bytes below
  const uint8_t* data_;
  size_t size_;
  Decoder d_;
  JDIMENSION width_ = 0, height_ = 0;
  bool cmyk_ = false;

  // The walk of the scans goes beside the decoding, from the first start
  // on; the last row waits for its verdict, so what it refuses is refused
  // as damaged data found while decoding is.
  struct Walk {};
  void StartWalk() {
    if (walk_started_) return;
    walk_started_ = true;
    walk_.Give({});
  }
  void EndWalk() { walk_.Finish(); }
  bool walk_started_ = false;
  Worker<Walk> walk_{1, 0, [this](Walk&) { WalkJpegScans(data_, size_); }};
};

}  // namespace

std::unique_ptr<Picture> DecodeJpeg(SharedFile file, const uint8_t* data,
                                    size_t size) {
  auto* rows = new (std::nothrow) JpegRows(std::move(file), data, size);
  if (rows == nullptr) Raise(Err::kOutOfMemory);
  std::unique_ptr<RowDecoder> decoder(rows);
  rows->ReadSize();
  return DecodedAsRead(std::move(decoder));
}

}  // namespace tapestrel
