#include <cstdlib>
#include <memory>
#include <new>

#include "runtime/failure.h"
#include "runtime/image.h"

namespace tapestrel {
namespace {

class HeapStorage final : public ImageStorage {
 public:
  HeapStorage(uint8_t* bits, int32_t width, int32_t height, size_t stride)
      : bits_(bits) {
    dc_.bits = bits;
    dc_.width = width;
    dc_.height = height;
    dc_.stride = static_cast<int32_t>(stride);
  }
  ~HeapStorage() override { std::free(bits_); }
  HeapStorage(const HeapStorage&) = delete;
  HeapStorage& operator=(const HeapStorage&) = delete;

  uint8_t* bits() override { return bits_; }
  HDC dc() override { return &dc_; }

 private:
  uint8_t* bits_;
  DeviceContext dc_;
};

}  // namespace

std::unique_ptr<ImageStorage> NewImageStorage(int32_t width, int32_t height) {
  const size_t bytes = Image::BytesFor(width, height);
  auto* bits = static_cast<uint8_t*>(std::malloc(bytes > 0 ? bytes : 1));
  if (bits == nullptr) Raise(Err::kOutOfMemory);
  auto* storage = new (std::nothrow)
      HeapStorage(bits, width, height, Image::StrideFor(width));
  if (storage == nullptr) {
    std::free(bits);
    Raise(Err::kOutOfMemory);
  }
  return std::unique_ptr<ImageStorage>(storage);
}

}  // namespace tapestrel
