// Pictures through WIC: the file's signature must name an allowed format
// before any decoder sees it, and the decoder must agree with it.
#include "runtime/picture.h"

#include "platform/windows_api.h"
#include <wincodec.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/failure.h"

namespace tapestrel {
namespace {

// The decoded picture may take at most this much, well inside the 32-bit
// address space that the tile and its bitmap still need afterwards.
constexpr uint64_t kMaxPictureBytes = 512ull << 20;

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

struct Format {
  const char* signature;
  size_t length;
  const GUID* container;
};

const Format kAllowed[] = {
    {"BM", 2, &GUID_ContainerFormatBmp},
    {"GIF87a", 6, &GUID_ContainerFormatGif},
    {"GIF89a", 6, &GUID_ContainerFormatGif},
    {"\xFF\xD8\xFF", 3, &GUID_ContainerFormatJpeg},
    {"\x89PNG\r\n\x1A\n", 8, &GUID_ContainerFormatPng},
    {"\0\0\1\0", 4, &GUID_ContainerFormatIco},
};

[[noreturn]] void RaiseOpenError(const std::string& path, DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      Raise(Err::kFileNotFound);
    case ERROR_ACCESS_DENIED: {
      DWORD attributes = GetFileAttributesA(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_DIRECTORY))
        Raise(Err::kPathFileAccess);
      Raise(Err::kPermissionDenied);
    }
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      Raise(Err::kPermissionDenied);
    default:
      Raise(Err::kPathFileAccess);
  }
}

// The container format that the file's first bytes claim.
const GUID& SniffFormat(const std::string& path) {
  if (path.empty()) Raise(Err::kFileNotFound);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) RaiseOpenError(path, GetLastError());
  char head[8] = {};
  DWORD got = 0;
  BOOL ok = ReadFile(file, head, sizeof head, &got, nullptr);
  CloseHandle(file);
  if (!ok) Raise(Err::kDeviceIo);
  for (const Format& f : kAllowed) {
    if (got >= f.length && std::memcmp(head, f.signature, f.length) == 0)
      return *f.container;
  }
  Raise(Err::kInvalidPicture);
}

std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) Raise(Err::kFileNotFound);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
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
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return (IWICImagingFactory*)nullptr;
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
    const unsigned bg[3] = {background & 0xFF, (background >> 8) & 0xFF,
                            (background >> 16) & 0xFF};
    for (int32_t x = 0; x < count; ++x, in += 4, bgr += 3) {
      unsigned a = in[3];
      for (int c = 0; c < 3; ++c)
        bgr[c] = static_cast<uint8_t>((in[c] * a + bg[c] * (255 - a) + 127) /
                                      255);
    }
  }

 private:
  IWICBitmap* bitmap_;
  IWICBitmapLock* lock_;
  int32_t width_, height_;
  size_t stride_ = 0;
  const uint8_t* data_ = nullptr;
};

}  // namespace

std::unique_ptr<Picture> LoadPicture(const std::string& path) {
  const GUID& claimed = SniffFormat(path);
  IWICImagingFactory* factory = Factory();
  std::wstring wide = Wide(path);

  ComPtr<IWICBitmapDecoder> decoder;
  HRESULT hr = factory->CreateDecoderFromFilename(
      wide.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
      decoder.out());
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
      hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
    Raise(Err::kFileNotFound);
  Check(hr);
  GUID container = {};
  Check(decoder->GetContainerFormat(&container));
  if (!IsEqualGUID(container, claimed)) Raise(Err::kInvalidPicture);

  ComPtr<IWICBitmapFrameDecode> frame;
  Check(decoder->GetFrame(0, frame.out()));
  UINT width = 0, height = 0;
  Check(frame->GetSize(&width, &height));
  if (width == 0 || height == 0) Raise(Err::kInvalidPicture);
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
      uint64_t{width} * height * 4 > kMaxPictureBytes)
    Raise(Err::kOutOfMemory);

  ComPtr<IWICFormatConverter> converter;
  Check(factory->CreateFormatConverter(converter.out()));
  Check(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA,
                              WICBitmapDitherTypeNone, nullptr, 0.0,
                              WICBitmapPaletteTypeCustom));
  ComPtr<IWICBitmap> bitmap;
  Check(factory->CreateBitmapFromSource(converter.get(), WICBitmapCacheOnLoad,
                                        bitmap.out()));
  ComPtr<IWICBitmapLock> lock;
  WICRect all = {0, 0, static_cast<INT>(width), static_cast<INT>(height)};
  Check(bitmap->Lock(&all, WICBitmapLockRead, lock.out()));
  return std::make_unique<WicPicture>(bitmap, lock,
                                      static_cast<int32_t>(width),
                                      static_cast<int32_t>(height));
}

}  // namespace tapestrel
