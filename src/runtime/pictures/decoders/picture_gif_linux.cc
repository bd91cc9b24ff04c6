#include "runtime/pictures/decoders/picture_gif_linux.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "runtime/failure/failure.h"
#include "runtime/pictures/decoders/gif_lzw.h"
#include "runtime/pictures/decoders/picture_rows_linux.h"
#include "runtime/pictures/decoders/rgb_rows_linux.h"
#include "runtime/pictures/formats/byte_reader.h"

namespace tapestrel {
namespace {

// The vetted bytes from `at` on, in order, as the loader was given them:
// the last one is a trailer.
class Stream {
 public:
  Stream(const ByteSource& file, uint64_t end, uint64_t at = 0)
      : file_(file), end_(end), at_(at) {}

  // `count` bytes, or false (and none) where fewer are left: the loader
  // waits for more then, and none come.
  bool Read(uint8_t* into, size_t count) {
    if (count > end_ - at_) return false;
    while (count > 0) {
      if (held_ == used_) Fill();
      const size_t n = std::min(count, held_ - used_);
      std::memcpy(into, buffer_ + used_, n);
      used_ += n;
      into += n;
      count -= n;
      at_ += n;
    }
    return true;
  }
  bool Byte(uint8_t& byte) { return Read(&byte, 1); }
  uint64_t at() const { return at_; }

 private:
  void Fill() {
    held_ = static_cast<size_t>(std::min<uint64_t>(sizeof buffer_, end_ - at_));
    file_.ReadAll(at_, buffer_, held_);
    if (at_ + held_ == end_) buffer_[held_ - 1] = 0x3B;
    used_ = 0;
  }

  const ByteSource& file_;
  uint64_t end_, at_;
  uint8_t buffer_[size_t{16} << 10];
  size_t held_ = 0, used_ = 0;
};

// What the rows are drawn from: the first frame as the loader found it.
struct Frame {
  int32_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int min_code_size = 0;
  int transparent = -1;  // an index, or none
  uint8_t rgb[256][3] = {};
  uint64_t data = 0;  // where its data's sub-blocks start
};

// The loader's own reading of the blocks, with its quirks: a data block is
// read whole or not at all, into a buffer that keeps what it held before
// (a graphic control's short block gives a transparent index from there),
// an extension's first block is taken for its header however long it is,
// and bytes between blocks are passed over. Every frame is read and the
// first kept; a frame the loader could not hold, one without colours,
// data it cannot decode and a file that ends before its trailer are
// refused as it refused them.
class Blocks {
 public:
  Blocks(const ByteSource& file, uint64_t end) : in_(file, end) {}

  Frame First() {
    uint8_t head[13];
    if (!in_.Read(head, sizeof head)) Raise(Err::kInvalidPicture);
    has_global_ = (head[10] & 0x80) != 0;
    if (has_global_ && !in_.Read(&global_[0][0], size_t{6} << (head[10] & 7)))
      Raise(Err::kInvalidPicture);
    std::optional<Frame> first;
    for (;;) {
      uint8_t c;
      if (!in_.Byte(c)) Raise(Err::kInvalidPicture);
      if (c == ';') break;
      if (c == '!') {
        Extension();
      } else if (c == ',') {
        Frame frame = Image();
        if (!first) first = frame;
      }
    }
    if (!first) Raise(Err::kInvalidPicture);
    return *first;
  }

 private:
  // The next sub-block into the buffer; false at the end of the input.
  // `*empty` (when given) tells a block of none.
  bool Block(bool* empty) {
    uint8_t count;
    if (!in_.Byte(count)) return false;
    if (count == 0 && empty != nullptr) {
      *empty = true;
      return true;
    }
    return in_.Read(block_, count);
  }
  // The blocks up to one of none.
  void Rest() {
    for (bool empty = false; !empty;)
      if (!Block(&empty)) Raise(Err::kInvalidPicture);
  }

  void Extension() {
    uint8_t label;
    if (!in_.Byte(label)) Raise(Err::kInvalidPicture);
    if (label == 0xF9) {
      if (!Block(nullptr)) Raise(Err::kInvalidPicture);
      transparent_ = (block_[0] & 1) ? block_[3] : -1;
    } else if (label == 0xFF) {
      if (!Block(nullptr)) Raise(Err::kInvalidPicture);
    }
    Rest();
  }

  Frame Image() {
    uint8_t d[9];
    if (!in_.Read(d, sizeof d)) Raise(Err::kInvalidPicture);
    Frame f;
    f.left = LoadLe16(d);
    f.top = LoadLe16(d + 2);
    f.width = LoadLe16(d + 4);
    f.height = LoadLe16(d + 6);
    f.interlaced = (d[8] & 0x40) != 0;
    if (d[8] & 0x80) {
      if (!in_.Read(&f.rgb[0][0], size_t{6} << (d[8] & 7)))
        Raise(Err::kInvalidPicture);
    } else if (!has_global_) {
      Raise(Err::kInvalidPicture);
    } else {
      std::memcpy(f.rgb, global_, sizeof f.rgb);
    }
    uint8_t code_size;
    if (!in_.Byte(code_size) || code_size >= 12) Raise(Err::kInvalidPicture);
    // Its pixels as four bytes each must stay below 2 GiB.
    if (f.width == 0 || f.height == 0 ||
        uint64_t{4} * static_cast<uint64_t>(f.width) * f.height >= 0x7FFFFFFF)
      Raise(Err::kOutOfMemory);
    f.min_code_size = code_size;
    f.transparent = transparent_;
    f.data = in_.at();
    Rest();
    return f;
  }

  Stream in_;
  bool has_global_ = false;
  uint8_t global_[256][3] = {};
  uint8_t block_[256] = {};
  int transparent_ = -1;
};

// The frame's colour indices in the order its data holds them, from the
// file a block at a time.
class Indices {
 public:
  Indices(const ByteSource& file, uint64_t end, const Frame& frame)
      : file_(file), end_(end), frame_(frame) {}

  void Start() {
    in_.emplace(file_, end_, frame_.data);
    lzw_.emplace(frame_.min_code_size);
    next_ = last_ = nullptr;
    done_ = false;
  }

  // Up to `count` indices; fewer once the data ends.
  size_t Take(uint8_t* out, size_t count) {
    size_t got = 0;
    while (got < count && !done_) {
      got += lzw_->Decode(next_, last_, out + got, count - got);
      if (got == count || lzw_->ended()) break;
      uint8_t n;
      if (!in_->Byte(n) || n == 0 || !in_->Read(block_, n)) {
        done_ = true;
        break;
      }
      next_ = block_;
      last_ = block_ + n;
    }
    return got;
  }

 private:
  const ByteSource& file_;
  uint64_t end_;
  const Frame& frame_;
  std::optional<Stream> in_;
  std::optional<GifLzw> lzw_;
  uint8_t block_[255];
  const uint8_t* next_ = nullptr;
  const uint8_t* last_ = nullptr;
  bool done_ = false;
};

// The screen's rows from the top as R, G, B, A: the frame's pixels where
// it covers the screen and its index is not the transparent one, the rest
// transparent, as the loader composed them. An interlaced frame's indices
// are all decoded first, and held, a byte each.
class GifRows final : public RowDecoder {
 public:
  GifRows(SharedSource file, const VettedPicture& vetted, const Frame& frame)
      : file_(std::move(file)),
        width_(vetted.width),
        height_(vetted.height),
        frame_(frame),
        indices_(*file_, vetted.size, frame_),
        line_(AllocateBytes(static_cast<size_t>(frame_.width))) {}

  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }
  size_t row_bytes() const override { return 4 * static_cast<size_t>(width_); }

  void Start() override {
    y_ = 0;
    if (frame_.interlaced) {
      if (!whole_) DecodeInterlaced();
      return;
    }
    indices_.Start();
  }

  void Next(uint8_t* row) override {
    std::memset(row, 0, row_bytes());
    const int32_t r = y_++ - frame_.top;
    if (r < 0 || r >= frame_.height || frame_.left >= width_) return;
    const size_t w = static_cast<size_t>(frame_.width);
    const uint8_t* line;
    size_t valid;
    if (frame_.interlaced) {
      line = whole_.get() + static_cast<size_t>(r) * w;
      const uint64_t before = uint64_t{Rank(r)} * w;
      valid = static_cast<size_t>(
          std::min<uint64_t>(w, decoded_ > before ? decoded_ - before : 0));
    } else {
      line = line_.get();
      valid = indices_.Take(line_.get(), w);
    }
    valid = std::min(valid, static_cast<size_t>(width_ - frame_.left));
    uint8_t* out = row + 4 * static_cast<size_t>(frame_.left);
    for (size_t x = 0; x < valid; ++x, out += 4) {
      const uint8_t i = line[x];
      if (i == frame_.transparent) continue;
      out[0] = frame_.rgb[i][0];
      out[1] = frame_.rgb[i][1];
      out[2] = frame_.rgb[i][2];
      out[3] = 255;
    }
  }

  void Blend(const uint8_t* row, uint32_t background, uint8_t* bgr,
             int32_t count) const override {
    BlendRgbRow(row, true, background, bgr, count);
  }

 private:
  // Where frame row r comes in the interlaced data, in rows: the rows of
  // each pass, every 8th from 0, every 8th from 4, every 4th from 2, then
  // every 2nd from 1.
  uint32_t Rank(int32_t r) const {
    const uint32_t h = static_cast<uint32_t>(frame_.height);
    const uint32_t first = (h + 7) / 8, second = (h + 3) / 8,
                   third = (h + 1) / 4;
    const uint32_t y = static_cast<uint32_t>(r);
    if (y % 8 == 0) return y / 8;
    if (y % 8 == 4) return first + y / 8;
    if (y % 4 == 2) return first + second + y / 4;
    return first + second + third + y / 2;
  }

  // The frame rows the screen shows, each where its rank puts it.
  void DecodeInterlaced() {
    const int32_t shown =
        std::max(0, std::min(frame_.height, height_ - frame_.top));
    const size_t w = static_cast<size_t>(frame_.width);
    whole_ = AllocateBytes(w * static_cast<size_t>(std::max(shown, 1)));
    indices_.Start();
    decoded_ = 0;
    static constexpr int32_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int32_t r = kStart[pass]; r < frame_.height; r += kStep[pass]) {
        uint8_t* to =
            r < shown ? whole_.get() + static_cast<size_t>(r) * w : line_.get();
        const size_t got = indices_.Take(to, w);
        decoded_ += got;
        if (got < w) return;
      }
  }

  SharedSource file_;  // holds what the indices are read from
  int32_t width_, height_;
  Frame frame_;
  Indices indices_;
  HeapBytes line_;        // a row's indices
  HeapBytes whole_;       // an interlaced frame's
  uint64_t decoded_ = 0;  // of its indices
  int32_t y_ = 0;         // the next row
};

}  // namespace

std::unique_ptr<Picture> DecodeGif(SharedSource file,
                                   const VettedPicture& vetted) {
  const Frame frame = Blocks(*file, vetted.size).First();
  auto* rows = new (std::nothrow) GifRows(std::move(file), vetted, frame);
  if (rows == nullptr) Raise(Err::kOutOfMemory);
  return DecodedAsRead(std::unique_ptr<RowDecoder>(rows));
}

}  // namespace tapestrel
