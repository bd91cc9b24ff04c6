#include "runtime/pictures/decoders/picture_bmp_linux.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "runtime/failure/failure.h"
#include "runtime/pictures/decoders/picture_rows_linux.h"
#include "runtime/pictures/decoders/rgb_rows_linux.h"
#include "runtime/pictures/formats/byte_reader.h"

namespace tapestrel {
namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;

// A colour mask as the loader takes it: a value cut to its top 8 bits,
// then widened back to 8 by repeating its top bits (or, for fewer than 4,
// by the loader's shift, which the hardware takes modulo 32).
struct Channel {
  uint32_t mask = 0;
  int shift = 0, bits = 0;

  explicit Channel(uint32_t m = 0) : mask(m) {
    if (m != 0) {
      shift = std::countr_zero(m);
      bits = std::popcount(m);
    }
  }
  void Cut() {
    if (bits <= 8) return;
    shift += bits - 8;
    bits = 8;
  }
  uint8_t Of(uint32_t v) const {
    const uint32_t c = (v & mask) >> shift;
    const int left = 8 - bits;
    const auto right = static_cast<uint32_t>(bits - left) & 31;
    return static_cast<uint8_t>(c << left | c >> right);
  }
};

// How the rows' bytes become pixels.
enum class Kind {
  kBgr24,
  kBgrx32,
  kMasks32,       // opaque
  kMasks32Alpha,  // with the alpha its mask gives
  k555,
  kMasks16,
  kPalette
};

struct Layout {
  int32_t width = 0, height = 0;
  bool top_down = false;
  int depth = 0;
  Kind kind = Kind::kBgr24;
  size_t stride = 0;
  uint64_t rows = 0;  // where the first row in the file starts
  Channel red, green, blue, alpha;
  uint8_t palette[256][3] = {};  // B, G, R; black past its entries
};

// The header as the loader reads it, refused where it refuses it; null for
// run-length rows.
bool ReadLayout(const ByteSource& file, const VettedPicture& vetted,
                Layout& l) {
  const ByteReader b(file, 0, vetted.size);
  const uint32_t header = b.Le32(14);
  const bool os2 = header == 12;
  uint32_t compression = kRgb;
  int64_t height;
  if (os2) {
    l.width = b.Le16(18);
    height = b.Le16(20);
    l.depth = b.Le16(24);
  } else {
    l.width = static_cast<int32_t>(b.Le32(18));
    height = static_cast<int32_t>(b.Le32(22));
    l.depth = b.Le16(28);
    compression = b.Le32(30);
  }
  if (l.depth > 32) Raise(Err::kInvalidPicture);
  // The loader's shift of 1 by 32 gives 1, as the hardware takes it.
  const uint32_t most = 1u << (l.depth & 31);
  const uint32_t used = os2 ? most : b.Le32(46);
  if (used > most) Raise(Err::kInvalidPicture);
  l.top_down = height < 0;
  l.height = static_cast<int32_t>(height < 0 ? -height : height);
  const bool masks = compression == kBitFields;
  if ((l.top_down && compression != kRgb && !masks) || l.width <= 0 ||
      l.height == 0 || (compression == kRle4 && l.depth != 4) ||
      (compression == kRle8 && l.depth != 8) ||
      (masks && l.depth != 16 && l.depth != 32) || compression > kBitFields)
    Raise(Err::kInvalidPicture);
  if (l.depth != 1 && l.depth != 4 && l.depth != 8 && l.depth != 16 &&
      l.depth != 24 && l.depth != 32)
    Raise(Err::kInvalidPicture);
  if (compression == kRle8 || compression == kRle4) return false;

  uint64_t rows = 14 + uint64_t{header};
  if (l.depth <= 8) {
    l.kind = Kind::kPalette;
    const uint32_t entries = used != 0 ? used : most;
    const size_t entry = os2 ? 3 : 4;
    for (uint32_t i = 0; i < entries; ++i)
      for (size_t c = 0; c < 3; ++c)
        l.palette[i][c] = b.U8(static_cast<size_t>(rows) + i * entry + c);
    rows += uint64_t{entries} * entry;
  } else if (masks) {
    // Within the longer headers, else just after the header.
    const size_t at = header == 40 || header == 64 ? 14 + header : 54;
    if (header == 40 || header == 64) rows += 12;
    l.red = Channel(b.Le32(at));
    l.green = Channel(b.Le32(at + 4));
    l.blue = Channel(b.Le32(at + 8));
    if (header == 56 || header == 108 || header == 124)
      l.alpha = Channel(b.Le32(at + 12));
    if (l.red.bits == 0 || l.green.bits == 0 || l.blue.bits == 0) {
      if (l.depth == 16) {
        l.red = Channel(0x7C00);
        l.green = Channel(0x03E0);
        l.blue = Channel(0x001F);
      } else {
        l.red = Channel(0xFF0000);
        l.green = Channel(0xFF00);
        l.blue = Channel(0xFF);
        l.alpha = Channel(0xFF000000);
      }
    }
    for (Channel* c : {&l.red, &l.green, &l.blue, &l.alpha}) c->Cut();
    l.kind = l.depth == 16      ? Kind::kMasks16
             : l.alpha.bits > 0 ? Kind::kMasks32Alpha
                                : Kind::kMasks32;
  } else {
    l.kind = l.depth == 24   ? Kind::kBgr24
             : l.depth == 32 ? Kind::kBgrx32
                             : Kind::k555;
  }
  // The rows start where the file says, but not among the headers, the
  // masks or the palette before them.
  l.rows = std::max<uint64_t>(rows, b.Le32(10));
  l.stride =
      (static_cast<size_t>(l.width) * static_cast<size_t>(l.depth) + 31) / 32 *
      4;
  if (l.rows > vetted.size ||
      l.stride * static_cast<uint64_t>(l.height) > vetted.size - l.rows)
    Raise(Err::kInvalidPicture);
  return true;
}

// The rows from the top, read from the file a batch at a time: B, G, R for
// an opaque picture, R, G, B, A where the masks give alpha.
class BmpRows final : public RowDecoder {
 public:
  BmpRows(SharedSource file, const Layout& layout)
      : file_(std::move(file)),
        l_(layout),
        batch_(static_cast<int32_t>(std::clamp<size_t>(
            kBatchBytes / l_.stride, 1, static_cast<size_t>(l_.height)))),
        buffer_(AllocateBytes(l_.stride * static_cast<size_t>(batch_))) {}

  int32_t width() const override { return l_.width; }
  int32_t height() const override { return l_.height; }
  size_t row_bytes() const override {
    return static_cast<size_t>(l_.width) * (alpha() ? 4 : 3);
  }

  void Start() override {
    y_ = 0;
    first_ = end_ = 0;
  }

  void Next(uint8_t* row) override {
    const uint8_t* in = Row(y_++);
    const int32_t w = l_.width;
    switch (l_.kind) {
      case Kind::kBgr24:
        std::memcpy(row, in, 3 * static_cast<size_t>(w));
        return;
      case Kind::kBgrx32:
        for (int32_t x = 0; x < w; ++x, in += 4, row += 3)
          std::memcpy(row, in, 3);
        return;
      case Kind::kMasks32:
        for (int32_t x = 0; x < w; ++x, in += 4, row += 3) {
          const uint32_t v = LoadLe32(in);
          row[0] = l_.blue.Of(v);
          row[1] = l_.green.Of(v);
          row[2] = l_.red.Of(v);
        }
        return;
      case Kind::kMasks32Alpha:
        for (int32_t x = 0; x < w; ++x, in += 4, row += 4) {
          const uint32_t v = LoadLe32(in);
          row[0] = l_.red.Of(v);
          row[1] = l_.green.Of(v);
          row[2] = l_.blue.Of(v);
          row[3] = l_.alpha.Of(v);
        }
        return;
      case Kind::k555:
        for (int32_t x = 0; x < w; ++x, in += 2, row += 3) {
          const uint32_t v = LoadLe16(in);
          const uint32_t r = v >> 10 & 0x1F, g = v >> 5 & 0x1F, b = v & 0x1F;
          row[0] = static_cast<uint8_t>(b << 3 | b >> 2);
          row[1] = static_cast<uint8_t>(g << 3 | g >> 2);
          row[2] = static_cast<uint8_t>(r << 3 | r >> 2);
        }
        return;
      case Kind::kMasks16:
        for (int32_t x = 0; x < w; ++x, in += 2, row += 3) {
          const uint32_t v = LoadLe16(in);
          row[0] = l_.blue.Of(v);
          row[1] = l_.green.Of(v);
          row[2] = l_.red.Of(v);
        }
        return;
      case Kind::kPalette:
        for (int32_t x = 0; x < w; ++x, row += 3) {
          const size_t bit = static_cast<size_t>(x) * l_.depth;
          const unsigned i = (in[bit / 8] >> (8 - l_.depth - bit % 8)) &
                             ((1u << l_.depth) - 1);
          std::memcpy(row, l_.palette[i], 3);
        }
        return;
    }
  }

  void Blend(const uint8_t* row, uint32_t background, uint8_t* bgr,
             int32_t count) const override {
    if (alpha())
      BlendRgbRow(row, true, background, bgr, count);
    else
      std::memcpy(bgr, row, 3 * static_cast<size_t>(count));
  }

 private:
  static constexpr size_t kBatchBytes = size_t{1} << 20;

  bool alpha() const { return l_.kind == Kind::kMasks32Alpha; }

  // Row y from the top, from the batch that holds it: the next rows going
  // down the picture, up the file when it is stored from the bottom.
  const uint8_t* Row(int32_t y) {
    const int32_t f = l_.top_down ? y : l_.height - 1 - y;
    if (f < first_ || f >= end_) {
      const int32_t n = std::min(batch_, l_.top_down ? l_.height - f : f + 1);
      first_ = l_.top_down ? f : f - n + 1;
      end_ = first_ + n;
      file_->ReadAll(l_.rows + static_cast<uint64_t>(first_) * l_.stride,
                     buffer_.get(), static_cast<size_t>(n) * l_.stride);
    }
    return buffer_.get() + static_cast<size_t>(f - first_) * l_.stride;
  }

  SharedSource file_;
  Layout l_;
  int32_t batch_;  // rows read at once
  HeapBytes buffer_;
  int32_t first_ = 0, end_ = 0;  // the file rows it holds
  int32_t y_ = 0;                // the next row
};

}  // namespace

std::unique_ptr<Picture> DecodeBmp(SharedSource file,
                                   const VettedPicture& vetted) {
  Layout layout;
  if (!ReadLayout(*file, vetted, layout)) return nullptr;
  auto* rows = new (std::nothrow) BmpRows(std::move(file), layout);
  if (rows == nullptr) Raise(Err::kOutOfMemory);
  return DecodedAsRead(std::unique_ptr<RowDecoder>(rows));
}

}  // namespace tapestrel
