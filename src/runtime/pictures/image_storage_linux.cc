#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "runtime/failure/failure.h"
#include "runtime/pictures/image.h"
#include "runtime/pictures/huge_pages_linux.h"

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

}  // namespace

std::unique_ptr<ImageStorage> NewImageStorage(int32_t width, int32_t height) {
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
