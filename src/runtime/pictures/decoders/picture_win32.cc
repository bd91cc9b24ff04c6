// Pictures decoded by WIC. The file is read whole and closed, vetted
// (picture_format.h), and only the decoder of the vetted format sees it.
#include "runtime/pictures/decoders/picture.h"

#include "platform/windows_api.h"
#include <wincodec.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "runtime/failure/failure.h"
#include "runtime/files/input_file.h"
#include "runtime/phase_clock.h"
#include "runtime/pictures/decoders/blend.h"
#include "runtime/pictures/formats/picture_format.h"

namespace tapestrel {
namespace {

// The decoded picture may take at most this much, well inside the 32-bit
// address space that the tile and its bitmap still need afterwards.
constexpr uint64_t kMaxPictureBytes = 512ull << 20;
// More than any picture within that needs, even uncompressed.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** out() { return &p_; }
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Each format's WIC container, from its row.
const GUID* const kContainers[] = {
#define TAPESTREL_PICTURE_FORMAT(id, name, extension, check, loader, \
                                 container, ...)                     \
  &container,
#include "runtime/pictures/formats/formats.def"
#undef TAPESTREL_PICTURE_FORMAT
};

const GUID& ContainerOf(PictureFormat format) {
  return *kContainers[static_cast<size_t>(format)];
}

[[noreturn]] void RaiseDecodeError(HRESULT hr) {
  if (hr == E_OUTOFMEMORY) Raise(Err::kOutOfMemory);
  Raise(Err::kInvalidPicture);
}

void Check(HRESULT hr) {
  if (FAILED(hr)) RaiseDecodeError(hr);
}

IWICImagingFactory* Factory() {
  static IWICImagingFactory* factory = [] {
    // One thread and never ended: COM stays up for the whole run.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE)
      return (IWICImagingFactory*)nullptr;
    IWICImagingFactory* f = nullptr;
    hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr,
                          CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&f));
    return SUCCEEDED(hr) ? f : nullptr;
  }();
  if (!factory) Raise(Err::kInvalidPicture);
  return factory;
}

// 32bpp BGRA, straight alpha, held by WIC; the file is closed by then.
class WicPicture : public Picture {
 public:
  WicPicture(ComPtr<IWICBitmap>& bitmap, ComPtr<IWICBitmapLock>& lock,
             int32_t width, int32_t height)
      : bitmap_(bitmap.release()),
        lock_(lock.release()),
        width_(width),
        height_(height) {
    UINT stride = 0, size = 0;
    BYTE* data = nullptr;
    lock_->GetStride(&stride);
    lock_->GetDataPointer(&size, &data);
    stride_ = stride;
    data_ = data;
    // A lock that answers less than the picture needs draws nothing.
    if (!data_ || stride_ < static_cast<size_t>(width_) * 4 ||
        size < stride_ * static_cast<size_t>(height_ - 1) + width_ * 4u)
      height_ = 0;
  }
  ~WicPicture() override {
    lock_->Release();
    bitmap_->Release();
  }
  WicPicture(const WicPicture&) = delete;
  WicPicture& operator=(const WicPicture&) = delete;

  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }

  void BlendRow(int32_t y, uint32_t background, uint8_t* bgr,
                int32_t count) const override {
    if (y < 0 || y >= height_) return;
    if (count > width_) count = width_;
    const uint8_t* in = data_ + static_cast<size_t>(y) * stride_;
    BlendAlphaRow<2, 0>(in, background, bgr, count);
  }

 private:
  IWICBitmap* bitmap_;
  IWICBitmapLock* lock_;
  int32_t width_, height_;
  size_t stride_ = 0;
  const uint8_t* data_ = nullptr;
};

// A picture without transparency, as 24bpp BGR rows in memory of our own:
// WIC decodes straight into it, and each row is then one copy, with nothing
// to convert or blend.
class OpaquePicture : public Picture {
 public:
  OpaquePicture(std::unique_ptr<uint8_t[]> data, size_t stride, int32_t width,
                int32_t height)
      : data_(std::move(data)),
        stride_(stride),
        width_(width),
        height_(height) {}

  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }

  void BlendRow(int32_t y, uint32_t /*background*/, uint8_t* bgr,
                int32_t count) const override {
    if (y < 0 || y >= height_ || count <= 0) return;
    std::memcpy(bgr, data_.get() + static_cast<size_t>(y) * stride_,
                3 * static_cast<size_t>(std::min(count, width_)));
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t stride_;
  int32_t width_, height_;
};

// A colour JPEG's, and a PNG's or a bitmap's with 8-bit RGB and no alpha:
// the usual photos, already in the bitmap's own pixel layout.
bool IsOpaque(const WICPixelFormatGUID& format) {
  return format == GUID_WICPixelFormat24bppBGR;
}

// The first frame of a GIF at its place on the screen, cut to it; the rest
// of the screen is transparent.
void DrawFrame(IWICBitmapSource* frame, IWICBitmapLock* lock,
               const VettedPicture& vetted, UINT frame_width,
               UINT frame_height) {
  UINT stride = 0, size = 0;
  BYTE* data = nullptr;
  Check(lock->GetStride(&stride));
  Check(lock->GetDataPointer(&size, &data));
  const UINT rows = static_cast<UINT>(vetted.height);
  if (!data || stride < static_cast<UINT>(vetted.width) * 4u ||
      size / stride < rows)
    Raise(Err::kInvalidPicture);
  std::memset(data, 0, static_cast<size_t>(stride) * rows);
  const UINT left = static_cast<UINT>(vetted.frame_left);
  const UINT top = static_cast<UINT>(vetted.frame_top);
  const UINT cols = static_cast<UINT>(vetted.width);
  if (left >= cols || top >= rows) return;  // the frame is off the screen
  WICRect part = {0, 0, static_cast<INT>(std::min(frame_width, cols - left)),
                  static_cast<INT>(std::min(frame_height, rows - top))};
  BYTE* at = data + static_cast<size_t>(top) * stride + left * 4u;
  Check(frame->CopyPixels(&part, stride, size - static_cast<UINT>(at - data),
                          at));
}

}  // namespace

std::unique_ptr<Picture> LoadPicture(const std::string& path) {
  const PhaseScope loading(Phase::kLoad);
  const FileBytes bytes = ReadWholeFile(path, kMaxFileBytes);
  const VettedPicture vetted = VetPicture(bytes.data.get(), bytes.size);
  IWICImagingFactory* factory = Factory();

  // The stream reads our copy; the decoder is the vetted format's alone,
  // so WIC's own guess from the content never comes into it.
  ComPtr<IWICStream> stream;
  Check(factory->CreateStream(stream.out()));
  Check(stream->InitializeFromMemory(bytes.data.get() + vetted.offset,
                                     static_cast<DWORD>(vetted.size)));
  ComPtr<IWICBitmapDecoder> decoder;
  Check(factory->CreateDecoder(ContainerOf(vetted.format), nullptr,
                               decoder.out()));
  Check(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand));

  ComPtr<IWICBitmapFrameDecode> frame;
  Check(decoder->GetFrame(0, frame.out()));
  UINT width = 0, height = 0;
  Check(frame->GetSize(&width, &height));
  if (width == 0 || height == 0) Raise(Err::kInvalidPicture);
  // A GIF's picture is its screen.
  const bool on_screen = vetted.format == PictureFormat::kGif;
  const UINT frame_width = width, frame_height = height;
  if (on_screen) {
    width = static_cast<UINT>(vetted.width);
    height = static_cast<UINT>(vetted.height);
  }
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
      uint64_t{width} * height * 4 > kMaxPictureBytes)
    Raise(Err::kOutOfMemory);

  WICPixelFormatGUID format = {};
  Check(frame->GetPixelFormat(&format));
  if (!on_screen && IsOpaque(format)) {
    const size_t stride = (size_t{width} * 3 + 3) & ~size_t{3};
    const size_t size = stride * height;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size]);
    if (!data) Raise(Err::kOutOfMemory);
    // All rows in one call: WIC reports a failure anywhere in the picture
    // here, before anything is drawn.
    Check(frame->CopyPixels(nullptr, static_cast<UINT>(stride),
                            static_cast<UINT>(size), data.get()));
    return std::make_unique<OpaquePicture>(std::move(data), stride,
                                           static_cast<int32_t>(width),
                                           static_cast<int32_t>(height));
  }
  ComPtr<IWICFormatConverter> converter;
  Check(factory->CreateFormatConverter(converter.out()));
  Check(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA,
                              WICBitmapDitherTypeNone, nullptr, 0.0,
                              WICBitmapPaletteTypeCustom));
  ComPtr<IWICBitmap> bitmap;
  ComPtr<IWICBitmapLock> lock;
  WICRect all = {0, 0, static_cast<INT>(width), static_cast<INT>(height)};
  if (!on_screen) {
    Check(factory->CreateBitmapFromSource(converter.get(), WICBitmapCacheOnLoad,
                                          bitmap.out()));
    Check(bitmap->Lock(&all, WICBitmapLockRead, lock.out()));
  } else {
    Check(factory->CreateBitmap(width, height, GUID_WICPixelFormat32bppBGRA,
                                WICBitmapCacheOnLoad, bitmap.out()));
    Check(bitmap->Lock(&all, WICBitmapLockWrite, lock.out()));
    DrawFrame(converter.get(), lock.get(), vetted, frame_width, frame_height);
  }
  return std::make_unique<WicPicture>(bitmap, lock, static_cast<int32_t>(width),
                                      static_cast<int32_t>(height));
}

}  // namespace tapestrel
