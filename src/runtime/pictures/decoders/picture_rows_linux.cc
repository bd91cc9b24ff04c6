#include "runtime/pictures/decoders/picture_rows_linux.h"

#include <algorithm>
#include <exception>
#include <new>

#include "runtime/failure/failure.h"
#include "runtime/files/input_file.h"
#include "runtime/phase_clock.h"
#include "runtime/worker.h"

namespace tapestrel {
namespace {

// Rows decoded ahead of the reader: enough to keep both threads busy, little
// beside a whole picture.
constexpr size_t kAheadBytes = size_t{8} << 20;
constexpr int32_t kMinAhead = 16;

// The rows of one decoder in a ring of slots, decoded by a worker. The
// reader has rows [first_, ready_), finishes them in order, and reading row
// y lets go of those before it; the worker is given the rows the ring has
// room for, a few at a time, as the reader lets go of them.
class Ahead {
 public:
  explicit Ahead(std::unique_ptr<RowDecoder> decoder)
      : decoder_(std::move(decoder)),
        height_(decoder_->height()),
        row_bytes_(decoder_->row_bytes()),
        slots_(static_cast<int32_t>(
            std::clamp<size_t>(kAheadBytes / std::max<size_t>(row_bytes_, 1),
                               kMinAhead, static_cast<size_t>(height_)))),
        batch_(std::max(1, slots_ / 8)),
        ring_(AllocateBytes(row_bytes_ * static_cast<size_t>(slots_))),
        failed_at_(height_),
        rows_(static_cast<size_t>(slots_), static_cast<size_t>(batch_),
              [this](const Wanted& row) {
                if (row.start) decoder_->Start();
                decoder_->Next(Slot(row.y));
                if (row.y == height_ - 1) LastRowDecoded();
              }) {}

  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  const RowDecoder& decoder() const { return *decoder_; }

  // Row y finished, until the next call; raises the failure found at or
  // before it.
  const uint8_t* Row(int32_t y) {
    if (y >= failed_at_) std::rethrow_exception(failure_);
    if (y < first_) {
      // Let go of already: from the top again.
      rows_.Drop();
      first_ = ready_ = given_ = 0;
    }
    // The rows up to y, each finished over the one above, which is kept
    // until then; the rows before are done with.
    for (int32_t r = ready_; r <= y; ++r) {
      Give(r);
      try {
        rows_.Await(static_cast<uint64_t>(r) + 1);
      } catch (...) {
        failure_ = std::current_exception();
        failed_at_ = r;
        throw;
      }
      decoder_->Finish(Slot(r), r > 0 ? Slot(r - 1) : nullptr);
      ready_ = r + 1;
      first_ = r;
    }
    if (ready_ == height_) decoded_ = true;
    Give(-1);
    return Slot(y);
  }

  // Decodes the rows not read yet, to the end of the data; once every row
  // was decoded, nothing is left.
  void Check() {
    if (!decoded_) Row(height_ - 1);
  }

 private:
  struct Wanted {
    int32_t y;
    bool start;  // the decoder starts from the top first
  };

  uint8_t* Slot(int32_t y) {
    return ring_.get() + static_cast<size_t>(y % slots_) * row_bytes_;
  }

  // Hands the worker the rows the ring has room for, a batch or the rest
  // at once (waking a thread costs more than a row), or row `needed` now.
  void Give(int32_t needed) {
    const int32_t last = std::min(height_, failed_at_);
    const int32_t end = std::min(last, first_ + slots_);
    if (end - given_ < batch_ && end < last && given_ > needed) return;
    for (; given_ < end; ++given_) rows_.Give({given_, given_ == 0});
  }

  std::unique_ptr<RowDecoder> decoder_;
  const int32_t height_;
  const size_t row_bytes_;
  const int32_t slots_;
  const int32_t batch_;  // rows a waiting side is woken for
  HeapBytes ring_;

  int32_t first_ = 0;     // the reader's oldest row
  int32_t ready_ = 0;     // rows the reader finished since the start
  int32_t given_ = 0;     // rows given to the worker since the start
  bool decoded_ = false;  // every row once, the data's end checked
  std::exception_ptr failure_;
  int32_t failed_at_;    // the first row the decoder failed at
  Worker<Wanted> rows_;  // last: ended before the ring goes
};

class RowsPicture final : public Picture {
 public:
  explicit RowsPicture(std::unique_ptr<RowDecoder> decoder)
      : width_(decoder->width()),
        height_(decoder->height()),
        ahead_(std::make_unique<Ahead>(std::move(decoder))) {}

  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }
  void BlendRow(int32_t y, uint32_t background, uint8_t* bgr,
                int32_t count) const override {
    if (y < 0 || y >= height_ || count <= 0) return;
    const uint8_t* row = ahead_->Row(y);
    ahead_->decoder().Blend(row, background, bgr, std::min(count, width_));
  }
  void Check() const override { ahead_->Check(); }

 private:
  int32_t width_;
  int32_t height_;
  std::unique_ptr<Ahead> ahead_;  // decoding goes on behind const reads
};

}  // namespace

std::unique_ptr<Picture> DecodedAsRead(std::unique_ptr<RowDecoder> decoder) {
  auto* picture = new (std::nothrow) RowsPicture(std::move(decoder));
  if (picture == nullptr) Raise(Err::kOutOfMemory);
  return std::unique_ptr<Picture>(picture);
}

}  // namespace tapestrel
