#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "runtime/failure/failure.h"
#include "runtime/files/atomic_file.h"
#include "runtime/pictures/bitmap_saver.h"
#include "runtime/pictures/huge_pages_linux.h"
#include "runtime/pictures/image.h"

namespace tapestrel {
namespace {

size_t RoundUp(size_t bytes, size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

// A small image comes from the heap, where sanitizers watch its bounds; a
// large one gets a mapping of its own that starts on a huge page boundary.
// Sets `mapped` to the mapping's length, or 0 for heap memory.
uint8_t* AllocatePixels(size_t bytes, size_t* mapped) {
  *mapped = 0;
  if (bytes < kHugePage)
    return static_cast<uint8_t*>(std::malloc(bytes > 0 ? bytes : 1));
  const size_t length = RoundUp(bytes, kHugePage);
  void* region = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return nullptr;
  auto* start = static_cast<uint8_t*>(region);
  auto* aligned = reinterpret_cast<uint8_t*>(
      RoundUp(reinterpret_cast<uintptr_t>(start), kHugePage));
  const size_t head = static_cast<size_t>(aligned - start);
  if (head > 0) munmap(start, head);
  munmap(aligned + length, kHugePage - head);
  AdviseHugePages(aligned, length);
  *mapped = length;
  return aligned;
}

void FreePixels(uint8_t* bits, size_t mapped) {
  if (mapped > 0) {
    munmap(bits, mapped);
  } else {
    std::free(bits);
  }
}

class PixelStorage final : public ImageStorage {
 public:
  PixelStorage(uint8_t* bits, size_t mapped, int32_t width, int32_t height,
               size_t stride)
      : bits_(bits), mapped_(mapped) {
    dc_.bits = bits;
    dc_.width = width;
    dc_.height = height;
    dc_.stride = static_cast<int32_t>(stride);
  }
  ~PixelStorage() override { FreePixels(bits_, mapped_); }
  PixelStorage(const PixelStorage&) = delete;
  PixelStorage& operator=(const PixelStorage&) = delete;

  uint8_t* bits() override { return bits_; }
  HDC dc() override { return &dc_; }

 private:
  uint8_t* bits_;
  size_t mapped_;
  DeviceContext dc_;
};

// Pixels drawn straight in the pages of the file that is to become the
// bitmap: no copy of them is written, and each band of whole rows goes to
// the disk as soon as the drawing finishes it, while the rest is drawn.
// A background fill waits until the pixels are read, and then paints only
// what no drawing covered: the tile's four copies cover it all, so its
// pages are touched once.
class FileStorage final : public ImageStorage {
 public:
  FileStorage(const std::string& target, int32_t width, int32_t height,
              size_t stride)
      : target_(target), stride_(stride), spans_(static_cast<size_t>(height)) {
    dc_.width = width;
    dc_.height = height;
    dc_.stride = static_cast<int32_t>(stride);
    dc_.drawing = &FileStorage::Drawing;
    dc_.drawn = &FileStorage::Drawn;
    dc_.reading = &FileStorage::Reading;
    dc_.owner = this;
  }

  // False, the target untouched, when the file cannot be had or mapped;
  // the saver then meets the same trouble and reports it.
  bool Open() {
    try {
      file_.Open(target_);
    } catch (...) {
      return false;
    }
    uint8_t* file = file_.Map(kBitmapHeaderBytes + stride_ * spans_.size());
    if (file == nullptr) return false;
    dc_.bits = file + kBitmapHeaderBytes;
    return true;
  }

  // Handed out for reading as well as drawing: the background is painted.
  uint8_t* bits() override {
    PaintBackground();
    return dc_.bits;
  }
  // Only StretchBlt draws through it, and tells what it drew.
  HDC dc() override { return &dc_; }
  AtomicFile* TakeFile(const std::string& target) override {
    if (taken_ || target != target_) return nullptr;
    PaintBackground();
    taken_ = true;
    return &file_;
  }
  bool DeferFill(uint32_t rgb) override {
    std::fill(spans_.begin(), spans_.end(), Span{});
    background_ = rgb;
    deferred_ = true;
    return true;
  }

 private:
  // The columns of a row drawn so far, as one run; done once it is whole.
  struct Span {
    int32_t left = 0, right = 0;
    bool done = false;
  };

  static void Drawn(void* owner, int32_t top, int32_t rows, int32_t left,
                    int32_t width) {
    static_cast<FileStorage*>(owner)->Drawn(top, rows, left, left + width);
  }
  static void Drawing(void* owner, int32_t top, int32_t rows, int32_t /*left*/,
                      int32_t /*width*/) {
    auto* self = static_cast<FileStorage*>(owner);
    self->file_.Prepare(self->OffsetOf(top + rows - 1),
                        static_cast<size_t>(rows) * self->stride_);
  }
  static void Reading(void* owner) {
    static_cast<FileStorage*>(owner)->PaintBackground();
  }

  void Drawn(int32_t top, int32_t rows, int32_t left, int32_t right) {
    // Rows are whole top-down runs here and bottom-up ones in the file.
    int32_t run_end = -1;
    auto send = [&](int32_t y) {
      if (run_end < 0) return;
      const size_t first = static_cast<size_t>(dc_.height - run_end);
      file_.WriteBack(kBitmapHeaderBytes + first * stride_,
                      static_cast<size_t>(run_end - y) * stride_);
      run_end = -1;
    };
    for (int32_t y = top + rows - 1; y >= top; --y) {
      Span& span = spans_[static_cast<size_t>(y)];
      if (span.right <= span.left) {
        span.left = left;
        span.right = right;
      } else {
        // Between two runs is what was there before: the background.
        if (deferred_) {
          Paint(y, span.right, left);
          Paint(y, right, span.left);
        }
        span.left = std::min(span.left, left);
        span.right = std::max(span.right, right);
      }
      const bool finished =
          !span.done && span.left <= 0 && span.right >= dc_.width;
      if (finished) {
        span.done = true;
        if (run_end < 0) run_end = y + 1;
      } else {
        send(y + 1);
      }
    }
    send(top);
  }

  // Where row y (from the top) starts in the file.
  size_t OffsetOf(int32_t y) const {
    return kBitmapHeaderBytes + static_cast<size_t>(dc_.height - 1 - y) * stride_;
  }

  // The deferred fill, wherever nothing was drawn over it.
  void PaintBackground() {
    if (!deferred_) return;
    deferred_ = false;
    for (int32_t y = 0; y < dc_.height; ++y) {
      const Span& span = spans_[static_cast<size_t>(y)];
      if (span.right <= span.left) {
        Paint(y, 0, dc_.width);
      } else {
        Paint(y, 0, span.left);
        Paint(y, span.right, dc_.width);
      }
    }
  }

  // Columns [from, to) of row y (from the top) in the background colour.
  void Paint(int32_t y, int32_t from, int32_t to) {
    from = std::max(from, 0);
    to = std::min(to, dc_.width);
    uint8_t* p = dc_.bits + static_cast<size_t>(dc_.height - 1 - y) * stride_ +
                 3 * static_cast<size_t>(from);
    for (int32_t x = from; x < to; ++x, p += 3) {
      p[0] = background_ & 0xff;
      p[1] = (background_ >> 8) & 0xff;
      p[2] = (background_ >> 16) & 0xff;
    }
  }

  std::string target_;
  size_t stride_;
  std::vector<Span> spans_;
  AtomicFile file_;
  bool taken_ = false;
  bool deferred_ = false;
  uint32_t background_ = 0;
  DeviceContext dc_;
};

}  // namespace

std::unique_ptr<ImageStorage> NewImageStorage(int32_t width, int32_t height,
                                              const std::string& save_to) {
  // Only a large image is worth a file of its own; a failed one is dropped
  // for memory, as is any for which the file cannot be had.
  if (!save_to.empty() && Image::BytesFor(width, height) >= kHugePage) {
    auto storage = std::make_unique<FileStorage>(save_to, width, height,
                                                 Image::StrideFor(width));
    if (storage->Open()) return storage;
  }
  size_t mapped = 0;
  uint8_t* bits = AllocatePixels(Image::BytesFor(width, height), &mapped);
  if (bits == nullptr) Raise(Err::kOutOfMemory);
  auto* storage = new (std::nothrow)
      PixelStorage(bits, mapped, width, height, Image::StrideFor(width));
  if (storage == nullptr) {
    FreePixels(bits, mapped);
    Raise(Err::kOutOfMemory);
  }
  return std::unique_ptr<ImageStorage>(storage);
}

}  // namespace tapestrel
