// Pixels of a persistent image as a DIB section in a memory DC, so GDI's own
// StretchBlt composes on them and the window paints from them.
#include "platform/windows_api.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "runtime/failure/failure.h"
#include "runtime/pictures/image/image.h"

namespace tapestrel {
namespace {

// A fill of a large fresh image is most of its first touch of the memory
// (the page faults that prefaulting would take ahead), which a few threads
// take in a fraction of the time: under Wine 8 of them
// fill the 288 MB tile in 0.04 s, against 0.065 s for 4.
constexpr size_t kParallelFillBytes = size_t{16} << 20;
constexpr int kMaxFillThreads = 8;

int FillThreads() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const auto processors = static_cast<int>(info.dwNumberOfProcessors);
  return std::clamp(processors, 1, kMaxFillThreads);
}

struct FillSlice {
  uint8_t* bits;
  size_t stride;
  int32_t width;
  size_t first, end;
  uint32_t rgb;
};

DWORD WINAPI FillSliceRows(void* param) {
  const auto* slice = static_cast<const FillSlice*>(param);
  Image::FillRows(slice->bits, slice->stride, slice->width, slice->first,
                  slice->end, 0, slice->rgb);
  return 0;
}

class DibStorage : public ImageStorage {
 public:
  DibStorage(HDC dc, HBITMAP bitmap, uint8_t* bits, int32_t width = 0,
             int32_t height = 0)
      : dc_(dc), bitmap_(bitmap), bits_(bits), width_(width), height_(height) {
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

  // Filled at once, by slices of rows on threads of their own (or on this
  // one, where a thread cannot be had); a small image is left to the caller.
  bool Fill(uint32_t rgb) override {
    const size_t stride = Image::StrideFor(width_);
    const auto rows = static_cast<size_t>(height_);
    if (bits_ == nullptr || stride * rows < kParallelFillBytes) return false;
    const int count = FillThreads();
    FillSlice slices[kMaxFillThreads];
    HANDLE threads[kMaxFillThreads] = {};
    int started = 0;
    for (int i = 0; i < count; ++i) {
      slices[i] = {
          bits_, stride, width_, rows * i / count, rows * (i + 1) / count, rgb};
      if (i == 0) continue;  // this thread's own
      threads[started] =
          CreateThread(nullptr, 0, FillSliceRows, &slices[i], 0, nullptr);
      if (threads[started] == nullptr) break;
      ++started;
    }
    FillSliceRows(&slices[0]);
    // Slices whose thread was not had are filled here.
    for (int i = started + 1; i < count; ++i) FillSliceRows(&slices[i]);
    if (started > 0)
      WaitForMultipleObjects(static_cast<DWORD>(started), threads, TRUE,
                             INFINITE);
    for (int i = 0; i < started; ++i) CloseHandle(threads[i]);
    return true;
  }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  uint8_t* bits_;
  int32_t width_, height_;
  HGDIOBJ previous_ = nullptr;
};

}  // namespace

std::unique_ptr<ImageStorage> NewImageStorage(int32_t width, int32_t height) {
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
  return std::make_unique<DibStorage>(dc, bitmap, static_cast<uint8_t*>(bits),
                                      width, height);
}

}  // namespace tapestrel
