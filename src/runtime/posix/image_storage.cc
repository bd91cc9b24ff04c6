#include <sys/mman.h>

#include <cstdint>
#include <memory>
#include <new>

#include "runtime/failure.h"
#include "runtime/image.h"

namespace tapestrel {
namespace {

// Touching hundreds of megabytes for the first time costs more on 4 KiB
// pages than drawing them; on 2 MiB pages it is a few faults. Transparent
// huge pages are often granted only where asked for, on aligned ranges.
constexpr size_t kHugePage = size_t{2} << 20;

size_t RoundUp(size_t bytes, size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

// Fresh zeroed pages for `bytes`; a large image starts on a huge page
// boundary and asks for huge pages. Sets `length` to what was mapped.
uint8_t* MapPixels(size_t bytes, size_t* length) {
  const bool large = bytes >= kHugePage;
  *length = large ? RoundUp(bytes, kHugePage) : bytes;
  const size_t spare = large ? kHugePage : 0;
  void* mapped = mmap(nullptr, *length + spare, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* start = static_cast<uint8_t*>(mapped);
  if (!large) return start;
  auto* aligned = reinterpret_cast<uint8_t*>(
      RoundUp(reinterpret_cast<uintptr_t>(start), kHugePage));
  const size_t head = static_cast<size_t>(aligned - start);
  if (head > 0) munmap(start, head);
  if (spare > head) munmap(aligned + *length, spare - head);
  // Only a hint: without huge pages the mapping works the same.
  madvise(aligned, *length, MADV_HUGEPAGE);
  return aligned;
}

class MappedStorage final : public ImageStorage {
 public:
  MappedStorage(uint8_t* bits, size_t length, int32_t width, int32_t height,
                size_t stride)
      : bits_(bits), length_(length) {
    dc_.bits = bits;
    dc_.width = width;
    dc_.height = height;
    dc_.stride = static_cast<int32_t>(stride);
  }
  ~MappedStorage() override { munmap(bits_, length_); }
  MappedStorage(const MappedStorage&) = delete;
  MappedStorage& operator=(const MappedStorage&) = delete;

  uint8_t* bits() override { return bits_; }
  HDC dc() override { return &dc_; }

 private:
  uint8_t* bits_;
  size_t length_;
  DeviceContext dc_;
};

}  // namespace

std::unique_ptr<ImageStorage> NewImageStorage(int32_t width, int32_t height) {
  const size_t bytes = Image::BytesFor(width, height);
  size_t length = 0;
  uint8_t* bits = MapPixels(bytes > 0 ? bytes : 1, &length);
  if (bits == nullptr) Raise(Err::kOutOfMemory);
  auto* storage = new (std::nothrow)
      MappedStorage(bits, length, width, height, Image::StrideFor(width));
  if (storage == nullptr) {
    munmap(bits, length);
    Raise(Err::kOutOfMemory);
  }
  return std::unique_ptr<ImageStorage>(storage);
}

}  // namespace tapestrel
