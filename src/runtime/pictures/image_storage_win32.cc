// Pixels of a persistent image as a DIB section in a memory DC, so GDI's own
// StretchBlt composes on them and the window paints from them.
#include "platform/windows_api.h"

#include <cstdint>
#include <memory>

#include "runtime/failure/failure.h"
#include "runtime/pictures/image.h"

namespace tapestrel {
namespace {

class DibStorage : public ImageStorage {
 public:
  DibStorage(HDC dc, HBITMAP bitmap, uint8_t* bits)
      : dc_(dc), bitmap_(bitmap), bits_(bits) {
    if (bitmap_) previous_ = SelectObject(dc_, bitmap_);
  }
  ~DibStorage() override {
    if (bitmap_) {
      SelectObject(dc_, previous_);
      DeleteObject(bitmap_);
    }
    DeleteDC(dc_);
  }
  DibStorage(const DibStorage&) = delete;
  DibStorage& operator=(const DibStorage&) = delete;

  uint8_t* bits() override { return bits_; }
  HDC dc() override { return dc_; }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  uint8_t* bits_;
  HGDIOBJ previous_ = nullptr;
};

}  // namespace

std::unique_ptr<ImageStorage> NewImageStorage(int32_t width, int32_t height,
                                              const std::string& /*save_to*/) {
  bool empty = width <= 0 || height <= 0;
  // Checked before any GDI object exists, so a refusal leaks nothing.
  if (!empty) Image::BytesFor(width, height);
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) Raise(Err::kOutOfMemory);
  // An empty image still answers with a DC; copies onto it do nothing.
  if (empty) return std::make_unique<DibStorage>(dc, nullptr, nullptr);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // positive: bottom-up, as in the file
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap =
      CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    DeleteDC(dc);
    Raise(Err::kOutOfMemory);
  }
  return std::make_unique<DibStorage>(dc, bitmap, static_cast<uint8_t*>(bits));
}

}  // namespace tapestrel
