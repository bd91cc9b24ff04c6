#include "runtime/pictures/picture_rows_linux.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "runtime/failure/failure.h"
#include "runtime/phase_clock.h"
#include "runtime/pictures/buffer_linux.h"
#include "runtime/pictures/worker_linux.h"

namespace tapestrel {
namespace {

// Rows decoded ahead of the reader: enough to keep both threads busy, little
// beside a whole picture.
constexpr size_t kAheadBytes = size_t{8} << 20;
constexpr int32_t kMinAhead = 16;

// The rows of one decoder in a ring of slots. The decoding thread fills the
// slots of rows [produced_, first_ + slots_); the reader has rows
// [first_, produced_), finishes them in order, and reading row y lets go of
// those before it.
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
        ring_(AllocateBytes(row_bytes_ * static_cast<size_t>(slots_))) {}

  ~Ahead() { StopWorker(mutex_, stopped_, wanted_, thread_); }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  const RowDecoder& decoder() const { return *decoder_; }

  // Row y finished, until the next call; raises the failure found at or
  // before it.
  const uint8_t* Row(int32_t y) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failure_ && y >= failed_at_) throw *failure_;
    if (y < first_) {
      // Let go of already: from the top again.
      restart_ = true;
      first_ = 0;
      ready_ = 0;
      WakeDecoder();
    }
    // The rows up to y, each finished over the one above, which is kept
    // until then; the rows before are done with.
    for (int32_t r = ready_; r <= y; ++r) {
      Await(lock, r);
      lock.unlock();
      decoder_->Finish(Slot(r), r > 0 ? Slot(r - 1) : nullptr);
      lock.lock();
      ready_ = r + 1;
      first_ = r;
      WakeDecoder();
    }
    return Slot(y);
  }

  // Decodes the rows not read yet, to the end of the data; once every row
  // was decoded, nothing is left.
  void Check() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (done_) return;
      if (failure_) throw *failure_;
    }
    Row(height_ - 1);
  }

 private:
  // Until row y is there or its failure is known.
  void Await(std::unique_lock<std::mutex>& lock, int32_t y) {
    StartThread();
    for (;;) {
      if (failure_ && y >= failed_at_) throw *failure_;
      if (!restart_ && produced_ > y) return;
      if (thread_.joinable()) {
        // Woken with a few rows at once, not for each.
        awaited_ = std::min(y + batch_, height_ - 1);
        read_.wait(lock);
        awaited_ = -1;
      } else {
        Step(lock);  // no thread could be had: decoded here
      }
    }
  }

  uint8_t* Slot(int32_t y) {
    return ring_.get() + static_cast<size_t>(y % slots_) * row_bytes_;
  }

  void StartThread() {
    if (tried_) return;
    tried_ = true;
    try {
      thread_ = std::thread([this] { Work(); });
    } catch (...) {
    }
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!stopped_ && !Wanted()) {
        idle_ = true;
        wanted_.wait(lock, [&] { return stopped_ || Wanted(); });
        idle_ = false;
      }
      if (stopped_) return;
      Step(lock);
    }
  }

  // Waking a thread costs more than a row: each side is woken only when it
  // waits for what has just come.
  void WakeDecoder() {
    if (!idle_ || !Wanted()) return;
    const int32_t end = std::min(height_, first_ + slots_);
    if (restart_ || end - produced_ >= batch_ || end == height_)
      wanted_.notify_one();
  }

  // Whether there is a row to decode: one the ring has room for, before
  // any failure.
  bool Wanted() const {
    if (restart_) return true;
    const int32_t end = std::min(height_, first_ + slots_);
    return produced_ < end && !(failure_ && produced_ >= failed_at_);
  }

  // Decodes one row, the lock let go of meanwhile.
  void Step(std::unique_lock<std::mutex>& lock) {
    if (restart_) {
      restart_ = false;
      produced_ = 0;
      started_ = false;
    }
    if (!Wanted()) return;
    const int32_t y = produced_;
    const bool start = !started_;
    lock.unlock();
    std::optional<Failure> failed;
    try {
      if (start) decoder_->Start();
      decoder_->Next(Slot(y));
    } catch (const Failure& f) {
      failed = f;
    }
    lock.lock();
    started_ = true;
    if (failed) {
      if (!failure_ || y < failed_at_) {
        failure_ = *failed;
        failed_at_ = y;
      }
    } else if (!restart_) {
      produced_ = y + 1;
      if (produced_ == height_) {
        done_ = true;
        LastRowDecoded();
      }
    }
    if (awaited_ >= 0 && (failed || awaited_ <= y || restart_))
      read_.notify_one();
  }

  std::unique_ptr<RowDecoder> decoder_;
  const int32_t height_;
  const size_t row_bytes_;
  const int32_t slots_;
  const int32_t batch_;  // rows a waiting side is woken for
  HeapBytes ring_;

  std::mutex mutex_;
  std::condition_variable wanted_;  // the decoder waits for room
  std::condition_variable read_;    // the reader waits for a row
  bool idle_ = false;               // the decoder waits
  int32_t awaited_ = -1;            // the row the reader waits for
  int32_t first_ = 0;               // the reader's oldest row
  int32_t ready_ = 0;               // rows the reader finished since the start
  int32_t produced_ = 0;            // rows decoded since the start
  bool started_ = false;  // the decoder started since the last restart
  bool restart_ = false;  // asked for: from the top again
  bool done_ = false;     // every row decoded once, the data's end checked
  std::optional<Failure> failure_;
  int32_t failed_at_ = 0;
  bool stopped_ = false;
  bool tried_ = false;
  std::thread thread_;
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
