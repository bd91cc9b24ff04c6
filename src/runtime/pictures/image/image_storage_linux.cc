// How a picture reaches the disk on Linux (ARCHITECTURE.md): an image keeps
// what makes its pixels, a background, a picture and the copies StretchBlt
// lays on it, and composes its rows only when they are read. Saved, its rows
// come in the order of the picture rows they need, each band of the file
// written once it is whole: the wallpaper is written as the picture is
// decoded, and no image of it is ever held whole.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "runtime/failure/failure.h"
#include "runtime/files/input_file.h"
#include "runtime/pictures/decoders/picture.h"
#include "runtime/pictures/image/image.h"
#include "runtime/worker.h"

namespace tapestrel {
namespace {

// Columns [from, to) of a row in `rgb`.
void Paint(uint8_t* row, int32_t from, int32_t to, uint32_t rgb) {
  const uint8_t r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  uint8_t* p = row + 3 * static_cast<size_t>(from);
  for (int32_t x = from; x < to; ++x, p += 3) {
    p[0] = b;
    p[1] = g;
    p[2] = r;
  }
}

struct Content;
using ContentPtr = std::shared_ptr<Content>;

// A StretchBlt kept to be laid row by row; its source as it was at the call.
struct Recorded {
  StretchCopy copy;
  ContentPtr source;
  StretchColumns columns;
};

// What an image's pixels are: whole, or what makes them. Once a copy reads
// it, it changes no more: its image then changes a copy of it instead.
struct Content {
  Content(int32_t w, int32_t h, size_t s) : width(w), height(h), stride(s) {}

  int32_t width, height;
  size_t stride;
  // Unless whole: the background, the picture over it from the top-left
  // corner, then the copies, in order.
  uint32_t background = 0;
  std::shared_ptr<const Picture> picture;
  uint32_t picture_background = 0;
  std::vector<Recorded> copies;
  HeapBytes pixels;  // bottom-up rows, when whole

  bool whole() const { return pixels != nullptr; }
  uint8_t* RowOf(int32_t y) const {
    return pixels.get() + static_cast<size_t>(height - 1 - y) * stride;
  }

  // Row y (from the top) into `out`, `stride` bytes. Strict, a picture's
  // failure is raised; else its part of the row is background, and false
  // says so.
  bool Compose(int32_t y, uint8_t* out, bool strict) const {
    if (whole()) {
      std::memcpy(out, RowOf(y), stride);
      return true;
    }
    Covered(y);
    // Background only where nothing covers it; the padding zero.
    int32_t x = 0;
    for (const auto& [left, right] : spans_) {
      if (left > x) Paint(out, x, left, background);
      x = std::max(x, right);
    }
    if (x < width) Paint(out, x, width, background);
    std::memset(out + 3 * static_cast<size_t>(width), 0,
                stride - 3 * static_cast<size_t>(width));
    bool ok = true;
    if (picture && y < picture->height()) {
      const int32_t cols = std::min(picture->width(), width);
      if (strict) {
        picture->BlendRow(y, picture_background, out, cols);
      } else {
        try {
          picture->BlendRow(y, picture_background, out, cols);
        } catch (const Failure&) {
          Paint(out, 0, cols, picture_background);
          ok = false;
        }
      }
    }
    for (const Recorded& r : copies) {
      const int sy = StretchSourceRow(r.copy, height, r.source->height, y);
      if (sy < 0) continue;
      const uint8_t* src = r.source->Row(sy, strict);
      ok = r.source->row_ok_ && ok;
      StretchRow(r.copy, width, out, r.source->width, src);
    }
    return ok;
  }

  // Row y as the source of a copy: the pixels, or composed once.
  const uint8_t* Row(int32_t y, bool strict) const {
    if (whole()) {
      row_ok_ = true;
      return RowOf(y);
    }
    if (row_y_ != y || (strict && !row_ok_)) {
      row_.resize(stride);
      row_y_ = -1;
      row_ok_ = Compose(y, row_.data(), strict);
      row_y_ = y;
    }
    return row_.data();
  }

  // The last picture row that row y needs, -1 for none: rows are saved in
  // this order, so that each is written as soon as the picture has it.
  int64_t NeedOf(int32_t y) const {
    if (whole()) return -1;
    int64_t need = picture && y < picture->height() ? y : -1;
    for (const Recorded& r : copies) {
      const int sy = StretchSourceRow(r.copy, height, r.source->height, y);
      if (sy >= 0) need = std::max(need, r.source->NeedOf(sy));
    }
    return need;
  }

  // What row y is made of, to tell rows that come out the same.
  void Recipe(int32_t y, std::vector<int64_t>& recipe) const {
    recipe.clear();
    if (picture && y < picture->height()) {
      recipe.push_back(-1);
      recipe.push_back(y);
    }
    for (size_t i = 0; i < copies.size(); ++i) {
      const Recorded& r = copies[i];
      const int sy = StretchSourceRow(r.copy, height, r.source->height, y);
      if (sy < 0) continue;
      const StretchColumns& c = r.columns;
      recipe.insert(recipe.end(), {reinterpret_cast<intptr_t>(r.source.get()),
                                   sy, c.left, c.right, c.from, c.step,
                                   c.stretched ? static_cast<int64_t>(i) : -1});
    }
  }

  void Check() const {
    if (picture) picture->Check();
    for (const Recorded& r : copies) r.source->Check();
  }

  void MakeWhole() {
    if (whole()) return;
    HeapBytes made = AllocateBytes(stride * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
      Compose(y, made.get() + static_cast<size_t>(height - 1 - y) * stride,
              true);
    pixels = std::move(made);
    picture.reset();
    copies.clear();
    row_y_ = -1;
  }

  ContentPtr Clone() const {
    auto copy = std::make_shared<Content>(width, height, stride);
    copy->background = background;
    copy->picture = picture;
    copy->picture_background = picture_background;
    copy->copies = copies;
    if (whole()) {
      copy->pixels = AllocateBytes(stride * static_cast<size_t>(height));
      std::memcpy(copy->pixels.get(), pixels.get(),
                  stride * static_cast<size_t>(height));
    }
    return copy;
  }

 private:
  // The columns of row y that the picture and the copies cover, merged.
  void Covered(int32_t y) const {
    spans_.clear();
    if (picture && y < picture->height())
      spans_.push_back({0, std::min(picture->width(), width)});
    for (const Recorded& r : copies) {
      // A stretched copy may leave holes where its source ends.
      if (r.columns.stretched || r.columns.left >= r.columns.right) continue;
      if (StretchSourceRow(r.copy, height, r.source->height, y) >= 0)
        spans_.push_back({r.columns.left, r.columns.right});
    }
    std::sort(spans_.begin(), spans_.end());
  }

  mutable std::vector<std::pair<int32_t, int32_t>> spans_;
  mutable std::vector<uint8_t> row_;
  mutable int32_t row_y_ = -1;
  mutable bool row_ok_ = false;
};

// The rows of a bitmap's body, in whatever order they come, written a band
// of whole rows at a time, each once all its rows are there: by a worker,
// so that composing goes on while the disk takes the last band.
class BandWriter {
 public:
  BandWriter(const BodyWriter& write, size_t stride, int32_t height)
      : stride_(stride),
        height_(height),
        band_rows_(static_cast<int32_t>(
            std::clamp<size_t>(kBandBytes / stride, 1, height))),
        bands_(static_cast<size_t>((height + band_rows_ - 1) / band_rows_)),
        writes_(kMaxInFlight, 0, [&write](const Piece& piece) {
          write(piece.offset, piece.bytes, piece.size);
        }) {}

  // Where row y (from the top) is to be composed; until the next Done.
  uint8_t* Row(int32_t y) {
    Band& band = bands_[BandOf(y)];
    if (!band.buffer) band.buffer = Buffer();
    return band.buffer.get() +
           static_cast<size_t>(FileRow(y) % band_rows_) * stride_;
  }

  // Row y is composed; its band goes to the file once whole. Raises the
  // failure of a band written before.
  void Done(int32_t y) {
    kept_ = nullptr;  // the row before is copied by now, if it was
    const size_t b = BandOf(y);
    Band& band = bands_[b];
    const int32_t first = static_cast<int32_t>(b) * band_rows_;
    const int32_t rows = std::min(band_rows_, height_ - first);
    if (++band.done < rows) return;
    // Not to be composed in before the next row is, which may copy this one.
    kept_ = band.buffer.get();
    const Piece piece{kept_, static_cast<uint64_t>(first) * stride_,
                      static_cast<size_t>(rows) * stride_};
    sent_.push_back(std::move(band.buffer));
    writes_.Give(piece);
    Reclaim();
  }

  // Every band is written; raises the failure of any write.
  void Finish() { writes_.Finish(); }

 private:
  static constexpr size_t kBandBytes = size_t{1} << 20;
  static constexpr size_t kMaxInFlight = 8;  // bands queued or being written
  struct Band {
    HeapBytes buffer;
    int32_t done = 0;
  };
  // A band's bytes, which stay in `sent_` until written.
  struct Piece {
    const uint8_t* bytes;
    uint64_t offset;
    size_t size;
  };

  int32_t FileRow(int32_t y) const { return height_ - 1 - y; }
  size_t BandOf(int32_t y) const {
    return static_cast<size_t>(FileRow(y) / band_rows_);
  }

  // The buffers of the bands written, free again; raises the failure of a
  // write.
  void Reclaim() {
    for (const uint64_t done = writes_.Done(); reclaimed_ < done;
         ++reclaimed_) {
      free_.push_back(std::move(sent_.front()));
      sent_.pop_front();
    }
  }

  // A written band's buffer, or a new one while few are on their way.
  HeapBytes Buffer() {
    for (;;) {
      Reclaim();
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->get() == kept_) continue;
        HeapBytes buffer = std::move(*it);
        free_.erase(it);
        return buffer;
      }
      if (sent_.size() < kMaxInFlight)
        return AllocateBytes(static_cast<size_t>(band_rows_) * stride_);
      writes_.Await(reclaimed_ + 1);
    }
  }

  size_t stride_;
  int32_t height_;
  int32_t band_rows_;
  std::vector<Band> bands_;
  const uint8_t* kept_ = nullptr;
  std::deque<HeapBytes> sent_;  // in the order given to `writes_`
  uint64_t reclaimed_ = 0;      // bands written whose buffers are back
  std::vector<HeapBytes> free_;
  Worker<Piece> writes_;  // last: ended before the buffers go
};

class Storage final : public ImageStorage, public DeviceContext {
 public:
  Storage(int32_t w, int32_t h, size_t stride)
      : content_(std::make_shared<Content>(w, h, stride)) {
    width = w;
    height = h;
  }

  uint8_t* bits() override {
    Own();
    content_->MakeWhole();
    return content_->pixels.get();
  }
  HDC dc() override { return this; }

  bool Fill(uint32_t rgb) override {
    Own();
    Content& c = *content_;
    if (c.whole()) {
      Image::FillRows(c.pixels.get(), c.stride, c.width, 0,
                      static_cast<size_t>(c.height), 0, rgb);
    } else {
      c.background = rgb;
      c.picture.reset();
      c.copies.clear();
    }
    return true;
  }

  bool DrawPicture(const std::shared_ptr<const Picture>& picture,
                   uint32_t background) override {
    Own();
    Content& c = *content_;
    if (c.whole()) return false;  // drawn at once in the pixels
    c.background = background;
    c.picture = picture;
    c.picture_background = background;
    c.copies.clear();
    return true;
  }

  bool Draw(const StretchCopy& copy, DeviceContext& src) override {
    auto* from = dynamic_cast<Storage*>(&src);
    if (from == nullptr) return false;
    Storage& source = *from;
    if (&source == this) {
      // Onto itself: at once, top-down over the pixels whole, as a copy
      // within one bitmap has always gone.
      uint8_t* pixels = bits();
      Lay(copy, *content_, [&](int32_t sy) {
        return pixels + static_cast<size_t>(height - 1 - sy) * content_->stride;
      });
      return true;
    }
    const StretchColumns columns = StretchColumnsOf(copy, width, source.width);
    if (columns.left >= columns.right) return true;
    // The source as it is now: its later changes go to a copy of it.
    ContentPtr read = source.content_;
    Own();
    if (content_->whole()) {
      Lay(copy, *read, [&](int32_t sy) { return read->Row(sy, false); });
      return true;
    }
    content_->copies.push_back({copy, std::move(read), columns});
    return true;
  }

  bool WriteBody(const BodyWriter& write) override {
    const ContentPtr content = content_;
    const Content& c = *content;
    if (c.whole()) {
      write(0, c.pixels.get(), c.stride * static_cast<size_t>(height));
      return true;
    }
    // File order (bottom row first), then by the picture rows they need.
    std::vector<int32_t> order(static_cast<size_t>(height));
    std::iota(order.rbegin(), order.rend(), 0);
    std::vector<int64_t> need(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
      need[static_cast<size_t>(y)] = c.NeedOf(y);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return need[static_cast<size_t>(a)] < need[static_cast<size_t>(b)];
    });
    BandWriter writer(write, c.stride, height);
    std::vector<int64_t> recipe, last_recipe;
    const uint8_t* last = nullptr;
    for (const int32_t y : order) {
      uint8_t* row = writer.Row(y);
      c.Recipe(y, recipe);
      // The mirror tile's rows come in pairs of the same pixels.
      if (last != nullptr && recipe == last_recipe) {
        std::memcpy(row, last, c.stride);
      } else {
        c.Compose(y, row, true);
        std::swap(recipe, last_recipe);
      }
      last = row;
      writer.Done(y);
    }
    writer.Finish();
    return true;
  }

  const uint8_t* ShownRow(int32_t y) override {
    return content_->Row(y, false);
  }

  void Check() override { content_->Check(); }

 private:
  // A content that a copy still reads is left to it.
  void Own() {
    if (content_.use_count() > 1) content_ = content_->Clone();
  }

  // Lays `copy` at once on the pixels whole, its source rows from `row`,
  // in the order of its destination rows.
  template <class SourceRow>
  void Lay(const StretchCopy& copy, const Content& source, SourceRow row) {
    uint8_t* pixels = content_->pixels.get();
    for (int k = 0; k < std::abs(copy.height); ++k) {
      const int dy = copy.height < 0 ? copy.y - k : copy.y + k;
      const int sy = StretchSourceRow(copy, height, source.height, dy);
      if (sy < 0) continue;
      StretchRow(
          copy, width,
          pixels + static_cast<size_t>(height - 1 - dy) * content_->stride,
          source.width, row(sy));
    }
  }

  ContentPtr content_;
};

}  // namespace

std::unique_ptr<ImageStorage> NewImageStorage(int32_t width, int32_t height) {
  auto* storage =
      new (std::nothrow) Storage(width, height, Image::StrideFor(width));
  if (storage == nullptr) Raise(Err::kOutOfMemory);
  return std::unique_ptr<ImageStorage>(storage);
}

}  // namespace tapestrel
