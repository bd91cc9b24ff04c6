#include "runtime/pictures/decoders/picture_jpeg_linux.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>

#include "runtime/failure/failure.h"
#include "runtime/pictures/decoders/picture_rows_linux.h"
#include "runtime/pictures/formats/jpeg_scans.h"
#include "runtime/pictures/formats/picture_format.h"
#include "runtime/worker.h"

namespace tapestrel {
namespace {

// libjpeg's input: bytes [at, end) of the file yet to be read, a piece at a
// time, as jpeg_mem_src reads memory: past the end an end-of-image marker,
// with the warning libjpeg gives then.
struct Source {
  jpeg_source_mgr pub;
  const ByteSource* file = nullptr;
  uint64_t at = 0, end = 0;
  HeapBytes piece;
  std::exception_ptr failure;  // of the read that ended the decoding
};

// libjpeg reports through callbacks; a failure leaves by longjmp, so the
// functions that call it hold nothing that needs destroying.
struct Decoder {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  std::jmp_buf escape;
  Err failure = Err::kInvalidPicture;
  Source source;
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<Decoder*>(cinfo);
  d->failure = cinfo->err->msg_code == JERR_OUT_OF_MEMORY
                   ? Err::kOutOfMemory
                   : Err::kInvalidPicture;
  std::longjmp(d->escape, 1);
}

constexpr size_t kPiece = size_t{64} << 10;

boolean FillInput(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<Source*>(cinfo->src);
  const auto n =
      static_cast<size_t>(std::min<uint64_t>(kPiece, s->end - s->at));
  if (n == 0) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    static const JOCTET kEnd[] = {0xFF, JPEG_EOI};
    s->pub.next_input_byte = kEnd;
    s->pub.bytes_in_buffer = sizeof kEnd;
    return TRUE;
  }
  try {
    s->file->ReadAll(s->at, s->piece.get(), n);
  } catch (...) {
    s->failure = CurrentFailure();
  }
  // Out of the handler: the escape is a longjmp.
  if (s->failure) ERREXIT(cinfo, JERR_FILE_READ);
  s->at += n;
  s->pub.next_input_byte = s->piece.get();
  s->pub.bytes_in_buffer = n;
  return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
  auto* s = reinterpret_cast<Source*>(cinfo->src);
  if (count <= 0) return;
  const auto n = static_cast<uint64_t>(count);
  if (n <= s->pub.bytes_in_buffer) {
    s->pub.next_input_byte += n;
    s->pub.bytes_in_buffer -= n;
    return;
  }
  s->at = std::min(s->end, s->at + (n - s->pub.bytes_in_buffer));
  s->pub.bytes_in_buffer = 0;
}

void NoInput(j_decompress_ptr) {}

// Input from the first byte again.
void Rewind(Decoder* d, uint64_t at, size_t size) {
  Source& s = d->source;
  s.pub.init_source = NoInput;
  s.pub.fill_input_buffer = FillInput;
  s.pub.skip_input_data = SkipInput;
  s.pub.resync_to_restart = jpeg_resync_to_restart;
  s.pub.term_source = NoInput;
  s.pub.next_input_byte = nullptr;
  s.pub.bytes_in_buffer = 0;
  s.at = at;
  s.end = at + size;
  d->cinfo.src = &s.pub;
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

bool ReadHeader(Decoder* d, uint64_t at, size_t size) {
  if (setjmp(d->escape) != 0) return false;
  Rewind(d, at, size);
  jpeg_read_header(&d->cinfo, TRUE);
  const J_COLOR_SPACE in = d->cinfo.jpeg_color_space;
  d->cinfo.out_color_space =
      in == JCS_CMYK || in == JCS_YCCK ? JCS_CMYK : JCS_EXT_BGR;
  return true;
}

// From the top. A picture of several scans is read into libjpeg's
// coefficients up to its last scan, whose rows then come out as that scan
// is read: its last scan is the only one the rows wait for.
bool StartDecoding(Decoder* d, uint64_t at, size_t size, int scans) {
  if (setjmp(d->escape) != 0) return false;
  jpeg_abort_decompress(&d->cinfo);
  if (!ReadHeader(d, at, size)) return false;
  if (setjmp(d->escape) != 0) return false;
  jpeg_decompress_struct& cinfo = d->cinfo;
  cinfo.buffered_image = scans > 1 && jpeg_has_multiple_scans(&cinfo);
  jpeg_start_decompress(&cinfo);
  if (!cinfo.buffered_image) return true;
  while (cinfo.input_scan_number < scans) {
    const int got = jpeg_consume_input(&cinfo);
    if (got == JPEG_REACHED_EOI || got == JPEG_SUSPENDED) break;
  }
  jpeg_start_output(&cinfo, cinfo.input_scan_number);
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
  if (cinfo.output_scanline == cinfo.output_height) {
    if (cinfo.buffered_image) jpeg_finish_output(&cinfo);
    jpeg_finish_decompress(&cinfo);
  }
  return true;
}

// Rows of B, G, R from the top, opaque, as libjpeg decodes them.
class JpegRows final : public RowDecoder {
 public:
  JpegRows(SharedSource file, uint64_t at, size_t size, int scans)
      : file_(std::move(file)), at_(at), size_(size), scans_(scans) {
    d_.source.file = file_.get();
    d_.source.piece = AllocateBytes(kPiece);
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
    if (!ReadHeader(&d_, at_, size_)) Fail();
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
    if (!StartDecoding(&d_, at_, size_, scans_)) Fail();
    if (d_.cinfo.output_width != width_ || d_.cinfo.output_height != height_)
      Raise(Err::kInvalidPicture);
  }
  void Next(uint8_t* row) override {
    if (!ReadRow(&d_, row)) Fail();
    if (d_.cinfo.output_scanline == height_) EndWalk();
  }
  void Blend(const uint8_t* row, uint32_t, uint8_t* bgr,
             int32_t count) const override {
    std::memcpy(bgr, row, 3 * static_cast<size_t>(count));
  }

 private:
  // What ended the decoding: a failed read of the file, or libjpeg's.
  [[noreturn]] void Fail() {
    if (d_.source.failure) std::rethrow_exception(d_.source.failure);
    Raise(d_.failure);
  }

  SharedSource file_;
  uint64_t at_;  // where the JPEG starts in it
  size_t size_;
  int scans_;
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
  Worker<Walk> walk_{1, 0,
                     [this](Walk&) { WalkJpegScans(*file_, at_, size_); }};
};

}  // namespace

std::unique_ptr<Picture> DecodeJpeg(SharedSource file, uint64_t at, size_t size,
                                    int scans) {
  auto* rows = new (std::nothrow) JpegRows(std::move(file), at, size, scans);
  if (rows == nullptr) Raise(Err::kOutOfMemory);
  std::unique_ptr<RowDecoder> decoder(rows);
  rows->ReadSize();
  return DecodedAsRead(std::move(decoder));
}

}  // namespace tapestrel
