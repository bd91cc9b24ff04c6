#include "runtime/pictures/decoders/picture_png_linux.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/failure/failure.h"
#include "runtime/pictures/decoders/picture_rows_linux.h"
#include "runtime/pictures/decoders/rgb_rows_linux.h"
#include "runtime/pictures/formats/byte_reader.h"
#include "runtime/pictures/formats/picture_format.h"

namespace tapestrel {
namespace {

constexpr uint32_t kIhdr = 0x49484452, kIdat = 0x49444154, kIend = 0x49454E44,
                   kTrns = 0x74524E53;

uint32_t Crc(uint32_t crc, const uint8_t* p, size_t n) {
  return crc32_gzip_refl(crc, p, n);  // PNG's CRC-32, as zlib's
}

// An image data chunk: where its data starts in the PNG, its length, and
// the checksum it ends with.
struct Chunk {
  size_t at = 0, length = 0;
  uint32_t crc = 0;
};

// False when the file is not of the usual kind: a chunk changes the pixels
// (transparency), or libpng would refuse one (an unknown critical chunk,
// image data split by other chunks). The vetting has checked every other
// chunk's checksum; the image data's are checked as it is read.
bool FindImageData(const ByteReader& b, std::vector<Chunk>& idat) {
  const size_t size = b.size();
  size_t end = 0;  // of the last image data chunk
  // The vetting has the chunks run whole from the header to the end chunk.
  for (size_t at = 8; at + 12 <= size;) {
    const size_t length = b.Be32(at);
    const uint32_t type = b.Be32(at + 4);
    if (length > size - at - 12) return false;
    const bool critical = (b.U8(at + 4) & 0x20) == 0;
    if (type == kIdat) {
      if (!idat.empty() && end != at) return false;
      idat.push_back({at + 8, length, b.Be32(at + 8 + length)});
      end = at + 12 + length;
    } else if (type == kIend) {
      break;
    } else if (type == kTrns || (critical && type != kIhdr)) {
      return false;
    }
    at += 12 + length;
  }
  return !idat.empty();
}

uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c),
            pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes a row's filter in place, `prev` the row above it unfiltered; false
// for a filter that does not exist, which the reading turns away first.
bool Unfilter(uint8_t filter, uint8_t* cur, const uint8_t* prev, size_t n,
              size_t bpp) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      for (size_t x = bpp; x < n; ++x) cur[x] += cur[x - bpp];
      return true;
    case 2:
      for (size_t x = 0; x < n; ++x) cur[x] += prev[x];
      return true;
    case 3:
      for (size_t x = 0; x < bpp; ++x) cur[x] += prev[x] >> 1;
      for (size_t x = bpp; x < n; ++x) cur[x] += (cur[x - bpp] + prev[x]) >> 1;
      return true;
    case 4:
      for (size_t x = 0; x < bpp; ++x) cur[x] += prev[x];
      for (size_t x = bpp; x < n; ++x)
        cur[x] += Paeth(cur[x - bpp], prev[x], prev[x - bpp]);
      return true;
    default:
      return false;
  }
}

// Rows of R, G, B (and A) from the top, each after its filter byte:
// inflated one at a time, unfiltered as they are read; from the loader's
// whole decode, unfiltered already, once this path found fault.
class PngRows final : public RowDecoder {
 public:
  PngRows(SharedSource file, uint64_t png, std::vector<Chunk> idat,
          uint32_t width, uint32_t height, bool alpha, LoaderVerdict verdict)
      : file_(std::move(file)),
        png_(png),
        idat_(std::move(idat)),
        width_(width),
        height_(height),
        alpha_(alpha),
        bpp_(alpha ? 4 : 3),
        verdict_(std::move(verdict)),
        zeros_(AllocateBytes(pixel_bytes())) {
    std::memset(zeros_.get(), 0, pixel_bytes());
  }

  PngRows(const PngRows&) = delete;
  PngRows& operator=(const PngRows&) = delete;

  int32_t width() const override { return static_cast<int32_t>(width_); }
  int32_t height() const override { return static_cast<int32_t>(height_); }
  size_t row_bytes() const override { return 1 + pixel_bytes(); }

  void Start() override {
    y_ = 0;
    if (whole_) return;
    if (!stream_) {
      stream_.reset(new (std::nothrow) inflate_state);
      if (!stream_) Raise(Err::kOutOfMemory);
      isal_inflate_init(stream_.get());
    } else {
      isal_inflate_reset(stream_.get());
    }
    // The zlib wrapper read and its Adler-32 checked, as zlib does.
    stream_->crc_flag = ISAL_ZLIB;
    stream_->next_in = nullptr;
    stream_->avail_in = 0;
    chunk_ = 0;
    fed_ = 0;
    crc_ = kIdatCrc;
  }

  void Next(uint8_t* row) override {
    if (!whole_) {
      if (Inflate(row, row_bytes()) && row[0] <= 4 &&
          (y_ + 1 < height_ || Ended())) {
        ++y_;
        return;
      }
      // The loader judges the file from here on: its failure, or its rows,
      // which up to here are these (the same bytes, inflated alike).
      if (refused_) throw *refused_;
      try {
        whole_ = verdict_();
      } catch (const Failure& f) {
        refused_ = f;  // for a decoding from the top again
        throw;
      }
      stream_.reset();
    }
    const uint8_t* from = whole_->Row(static_cast<int32_t>(y_++));
    *row++ = 0;  // no filter
    if (whole_->alpha() == alpha_) {
      std::memcpy(row, from, pixel_bytes());
      return;
    }
    const size_t from_bpp = whole_->alpha() ? 4 : 3;
    for (uint32_t x = 0; x < width_; ++x, from += from_bpp, row += bpp_) {
      std::memcpy(row, from, 3);
      if (alpha_) row[3] = 255;
    }
  }

  void Finish(uint8_t* row, const uint8_t* above) const override {
    Unfilter(row[0], row + 1, above != nullptr ? above + 1 : zeros_.get(),
             pixel_bytes(), bpp_);
  }

  void Blend(const uint8_t* row, uint32_t background, uint8_t* bgr,
             int32_t count) const override {
    BlendRgbRow(row + 1, alpha_, background, bgr, count);
  }

 private:
  static constexpr size_t kSlice = size_t{256} << 10;
  // Each chunk's checksum starts with its type's.
  static constexpr uint32_t kIdatCrc = 0x35AF061E;

  size_t pixel_bytes() const { return size_t{width_} * bpp_; }

  enum class Fed { kSome, kNone, kDamaged };

  // The next bytes of image data for the inflater, their chunk's checksum
  // checked as its last bytes go in.
  Fed Feed() {
    for (;;) {
      const Chunk& chunk = idat_[chunk_];
      if (fed_ < chunk.length) {
        const size_t slice = std::min(kSlice, chunk.length - fed_);
        const uint8_t* p = Read(chunk.at + fed_, slice);
        crc_ = Crc(crc_, p, slice);
        fed_ += slice;
        if (fed_ == chunk.length && crc_ != chunk.crc) return Fed::kDamaged;
        stream_->next_in = const_cast<uint8_t*>(p);
        stream_->avail_in = static_cast<uint32_t>(slice);
        return Fed::kSome;
      }
      if (chunk.length == 0 && crc_ != chunk.crc) return Fed::kDamaged;
      if (chunk_ + 1 == idat_.size()) return Fed::kNone;
      ++chunk_;
      fed_ = 0;
      crc_ = kIdatCrc;
    }
  }

  // `n` bytes of the PNG from `at`: in the file's bytes where they are
  // held, else read into the slice, which the inflater reads from until the
  // next call.
  const uint8_t* Read(size_t at, size_t n) {
    if (const uint8_t* bytes = file_->bytes()) return bytes + png_ + at;
    if (!slice_) slice_ = AllocateBytes(kSlice);
    file_->ReadAll(png_ + at, slice_.get(), n);
    return slice_.get();
  }

  // `n` bytes of the stream into `out`; false when it ends or breaks first.
  bool Inflate(uint8_t* out, size_t n) {
    stream_->next_out = out;
    stream_->avail_out = static_cast<uint32_t>(n);
    while (stream_->avail_out > 0)
      if (!Step()) return false;
    return true;
  }

  // One call of the inflater, its input fed first where it has none; false
  // when the stream ended, or is broken or cut short.
  bool Step() {
    if (stream_->block_state == ISAL_BLOCK_FINISH) return false;
    // Without more, what the inflater holds may still come out.
    if (stream_->avail_in == 0 && Feed() == Fed::kDamaged) return false;
    const uint32_t in = stream_->avail_in, out = stream_->avail_out;
    const int result = isal_inflate(stream_.get());
    if (result != ISAL_DECOMP_OK && result != ISAL_END_INPUT) return false;
    // Neither input taken nor output given: the data ends too soon.
    return stream_->avail_in != in || stream_->avail_out != out ||
           stream_->block_state == ISAL_BLOCK_FINISH;
  }

  // After the last row: the stream ends there, and every checksum of the
  // image data holds, as when it was inflated in one call.
  bool Ended() {
    uint8_t extra;
    while (stream_->block_state != ISAL_BLOCK_FINISH) {
      stream_->next_out = &extra;
      stream_->avail_out = 1;
      if (!Step() && stream_->block_state != ISAL_BLOCK_FINISH) return false;
      if (stream_->avail_out == 0) return false;  // more than the rows
    }
    // What the stream left unread is checked all the same.
    stream_->avail_in = 0;
    for (;;) {
      const Chunk& chunk = idat_[chunk_];
      while (fed_ < chunk.length) {
        const size_t slice = std::min(kSlice, chunk.length - fed_);
        crc_ = Crc(crc_, Read(chunk.at + fed_, slice), slice);
        fed_ += slice;
      }
      if (crc_ != chunk.crc) return false;
      if (chunk_ + 1 == idat_.size()) return true;
      ++chunk_;
      fed_ = 0;
      crc_ = kIdatCrc;
    }
  }

  SharedSource file_;
  uint64_t png_;  // where the PNG starts in it
  std::vector<Chunk> idat_;
  uint32_t width_, height_;
  bool alpha_;
  size_t bpp_;
  LoaderVerdict verdict_;
  std::unique_ptr<WholeRows> whole_;  // once the loader judges
  std::optional<Failure> refused_;    // or its failure

  std::unique_ptr<inflate_state> stream_;  // until the loader judges
  size_t chunk_ = 0;                       // the chunk being fed
  size_t fed_ = 0;                         // of its bytes
  uint32_t crc_ = 0;                       // of its type and the bytes fed
  HeapBytes zeros_;                        // above the first row
  HeapBytes slice_;                        // of the file, being inflated
  uint32_t y_ = 0;                         // the next row
};

}  // namespace

std::unique_ptr<Picture> DecodeUsualPng(SharedSource file, uint64_t at,
                                        size_t size, LoaderVerdict verdict) {
  if (size < 33) return nullptr;
  uint8_t header[13];
  file->ReadAll(at + 16, header, sizeof header);
  const uint32_t width = LoadBe32(header), height = LoadBe32(header + 4);
  const uint8_t depth = header[8], colour = header[9];
  // Deflate, adaptive filters, not interlaced.
  if (depth != 8 || (colour != 2 && colour != 6) || header[10] != 0 ||
      header[11] != 0 || header[12] != 0 || width == 0 || height == 0 ||
      uint64_t{width} * height > kMaxPicturePixels)
    return nullptr;
  std::vector<Chunk> idat;
  if (!FindImageData(ByteReader(*file, at, size), idat)) return nullptr;
  auto* rows =
      new (std::nothrow) PngRows(std::move(file), at, std::move(idat), width,
                                 height, colour == 6, std::move(verdict));
  if (rows == nullptr) Raise(Err::kOutOfMemory);
  return DecodedAsRead(std::unique_ptr<RowDecoder>(rows));
}

}  // namespace tapestrel
