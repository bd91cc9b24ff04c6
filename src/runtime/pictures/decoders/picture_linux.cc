// Pictures decoded by GdkPixbuf, whole on loading (JPEG by libjpeg, the
// usual PNG by ISA-L, GIF and uncompressed BMP by our own decoders instead,
// as their rows are read: picture_jpeg_linux.h, picture_png_linux.h,
// picture_gif_linux.h, picture_bmp_linux.h), each file vetted first
// (picture_format.h).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>
#include <new>

#include "runtime/failure/failure.h"
#include "runtime/phase_clock.h"
#include "runtime/pictures/decoders/picture.h"
#include "runtime/pictures/decoders/picture_bmp_linux.h"
#include "runtime/pictures/decoders/picture_file_linux.h"
#include "runtime/pictures/decoders/picture_gif_linux.h"
#include "runtime/pictures/decoders/picture_icon_linux.h"
#include "runtime/pictures/decoders/picture_jpeg_linux.h"
#include "runtime/pictures/decoders/picture_png_linux.h"
#include "runtime/pictures/decoders/picture_rows_linux.h"
#include "runtime/pictures/decoders/rgb_rows_linux.h"
#include "runtime/pictures/formats/byte_reader.h"
#include "runtime/pictures/formats/picture_format.h"

namespace tapestrel {
namespace {

// More than any picture within kMaxPicturePixels needs, even uncompressed.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Each format's GdkPixbuf loader, from its row.
constexpr const char* kLoaders[] = {
#define TAPESTREL_PICTURE_FORMAT(id, name, extension, check, loader, ...) \
  loader,
#include "runtime/pictures/formats/formats.def"
#undef TAPESTREL_PICTURE_FORMAT
};

const char* LoaderType(PictureFormat format) {
  return kLoaders[static_cast<size_t>(format)];
}

struct SizeGuard {
  bool too_large = false;
  bool bad = false;
  // The rows from the top that the decoder has written without a gap.
  int rows_done = 0;
};

// Each decoder announces the size before allocating for it; a size of 0 x 0
// makes it stop there.
void OnSizePrepared(GdkPixbufLoader* loader, int width, int height,
                    gpointer data) {
  auto* guard = static_cast<SizeGuard*>(data);
  if (width <= 0 || height <= 0) {
    guard->bad = true;
  } else if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >
             kMaxPicturePixels) {
    guard->too_large = true;
  } else {
    return;
  }
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// The PNG decoder takes image data that ends, whole, before the last row
// and says nothing: the rows it wrote tell. Its rows come from the top.
void OnAreaUpdated(GdkPixbufLoader*, int, int y, int, int height,
                   gpointer data) {
  auto* guard = static_cast<SizeGuard*>(data);
  if (y <= guard->rows_done)
    guard->rows_done = std::max(guard->rows_done, y + height);
}

bool IsOutOfMemory(const GError* error) {
  return error != nullptr && error->domain == GDK_PIXBUF_ERROR &&
         error->code == GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
}

class PixbufPicture final : public Picture {
 public:
  explicit PixbufPicture(GObjectPtr<GdkPixbuf> pixbuf)
      : pixbuf_(std::move(pixbuf)),
        width_(gdk_pixbuf_get_width(pixbuf_.get())),
        height_(gdk_pixbuf_get_height(pixbuf_.get())),
        rowstride_(
            static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf_.get()))),
        alpha_(gdk_pixbuf_get_has_alpha(pixbuf_.get())),
        pixels_(gdk_pixbuf_read_pixels(pixbuf_.get())) {}

  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }

  void BlendRow(int32_t y, uint32_t background, uint8_t* bgr,
                int32_t count) const override {
    if (y < 0 || y >= height_) return;
    BlendRgbRow(pixels_ + static_cast<size_t>(y) * rowstride_, alpha_,
                background, bgr, std::min(count, width_));
  }

 private:
  GObjectPtr<GdkPixbuf> pixbuf_;  // the decoder's buffer, kept as is
  int32_t width_;
  int32_t height_;
  size_t rowstride_;
  bool alpha_;
  const uint8_t* pixels_;
};

bool Usable(GdkPixbuf* pixbuf) {
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  return gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
         gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
         channels == (gdk_pixbuf_get_has_alpha(pixbuf) ? 4 : 3) &&
         gdk_pixbuf_get_width(pixbuf) > 0 && gdk_pixbuf_get_height(pixbuf) > 0;
}

// The loader given the vetted bytes; a file is read to it in pieces, so
// that nothing but its picture is held whole.
bool Feed(GdkPixbufLoader* loader, const ByteSource& source,
          const VettedPicture& vetted, GError** error) {
  if (const uint8_t* bytes = source.bytes())
    return gdk_pixbuf_loader_write(loader, bytes + vetted.offset, vetted.size,
                                   error);
  constexpr size_t kPiece = size_t{1} << 20;
  HeapBytes piece = AllocateBytes(std::min(kPiece, vetted.size));
  for (size_t at = 0; at < vetted.size; at += kPiece) {
    const size_t n = std::min(kPiece, vetted.size - at);
    source.ReadAll(vetted.offset + at, piece.get(), n);
    if (!gdk_pixbuf_loader_write(loader, piece.get(), n, error)) return false;
  }
  return true;
}

GObjectPtr<GdkPixbuf> Decode(const VettedPicture& vetted,
                             const ByteSource& source) {
  GObjectPtr<GdkPixbufLoader> loader(
      gdk_pixbuf_loader_new_with_type(LoaderType(vetted.format), nullptr));
  if (!loader) Raise(Err::kInvalidPicture);
  SizeGuard guard;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(OnSizePrepared),
                   &guard);
  g_signal_connect(loader.get(), "area-updated", G_CALLBACK(OnAreaUpdated),
                   &guard);
  GError* error = nullptr;
  bool ok = Feed(loader.get(), source, vetted, &error);
  // Closed even after a failed write, which the loader otherwise warns of.
  ok = gdk_pixbuf_loader_close(loader.get(), ok ? &error : nullptr) && ok;
  const bool out_of_memory = IsOutOfMemory(error);
  g_clear_error(&error);

  if (guard.too_large) Raise(Err::kOutOfMemory);
  if (guard.bad) Raise(Err::kInvalidPicture);
  if (!ok) Raise(out_of_memory ? Err::kOutOfMemory : Err::kInvalidPicture);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr || !Usable(pixbuf)) Raise(Err::kInvalidPicture);
  if (vetted.format == PictureFormat::kPng &&
      guard.rows_done < gdk_pixbuf_get_height(pixbuf))
    Raise(Err::kInvalidPicture);
  return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

// The loader's rows of a usual PNG, for the verdict on one that the
// usual path found fault with as it read it.
class PixbufRows final : public WholeRows {
 public:
  PixbufRows(GObjectPtr<GdkPixbuf> pixbuf)
      : pixbuf_(std::move(pixbuf)),
        rowstride_(
            static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf_.get()))),
        pixels_(gdk_pixbuf_read_pixels(pixbuf_.get())) {}
  bool alpha() const override {
    return gdk_pixbuf_get_has_alpha(pixbuf_.get());
  }
  const uint8_t* Row(int32_t y) const override {
    return pixels_ + static_cast<size_t>(y) * rowstride_;
  }

 private:
  GObjectPtr<GdkPixbuf> pixbuf_;
  size_t rowstride_;
  const uint8_t* pixels_;
};

LoaderVerdict VerdictOn(const SharedSource& file, const VettedPicture& vetted,
                        int32_t width, int32_t height) {
  return [file, vetted, width, height]() -> std::unique_ptr<WholeRows> {
    GObjectPtr<GdkPixbuf> pixbuf = Decode(vetted, *file);
    if (gdk_pixbuf_get_width(pixbuf.get()) != width ||
        gdk_pixbuf_get_height(pixbuf.get()) != height)
      Raise(Err::kInvalidPicture);
    auto* rows = new (std::nothrow) PixbufRows(std::move(pixbuf));
    if (rows == nullptr) Raise(Err::kOutOfMemory);
    return std::unique_ptr<WholeRows>(rows);
  };
}

std::unique_ptr<Picture> Pixbuf(GObjectPtr<GdkPixbuf> pixbuf) {
  const uint64_t pixels =
      static_cast<uint64_t>(gdk_pixbuf_get_width(pixbuf.get())) *
      static_cast<uint64_t>(gdk_pixbuf_get_height(pixbuf.get()));
  if (pixels > kMaxPicturePixels) Raise(Err::kOutOfMemory);
  auto* picture = new (std::nothrow) PixbufPicture(std::move(pixbuf));
  if (picture == nullptr) Raise(Err::kOutOfMemory);
  return std::unique_ptr<Picture>(picture);
}

// A PNG, of the usual kind by ISA-L (picture_png_linux.h), else by the
// loader; its bytes [vetted.offset, + vetted.size) of `file`.
std::unique_ptr<Picture> DecodePng(const SharedSource& file,
                                   const VettedPicture& vetted) {
  if (vetted.size >= 24) {
    uint8_t size[8];
    file->ReadAll(vetted.offset + 16, size, sizeof size);
    const auto width = static_cast<int32_t>(LoadBe32(size));
    const auto height = static_cast<int32_t>(LoadBe32(size + 4));
    if (auto usual = DecodeUsualPng(file, vetted.offset, vetted.size,
                                    VerdictOn(file, vetted, width, height)))
      return usual;
  }
  return Pixbuf(Decode(vetted, *file));
}

template <class T>
std::shared_ptr<T> Shared(T* made) {
  if (made == nullptr) Raise(Err::kOutOfMemory);
  return std::shared_ptr<T>(made);
}

}  // namespace

std::unique_ptr<Picture> LoadPicture(const std::string& path) {
  const PhaseScope loading(Phase::kLoad);
  // Pictures are read from the file as their decoders need them; an icon,
  // whose directory its vetting narrows in place, is read whole.
  {
    const auto file =
        Shared(new (std::nothrow) PictureFile(path, kMaxFileBytes));
    uint8_t start[Signature::kMaxBytes];
    const size_t known = file->ReadAt(0, start, sizeof start);
    const PictureFormat format = FormatOf(start, known);
    if (format != PictureFormat::kIcon) {
      const ByteReader reader(*file, 0, static_cast<size_t>(file->size()));
      const VettedPicture vetted = VetPicture(reader);
      if (vetted.format == PictureFormat::kJpeg)
        return DecodeJpeg(file, vetted.offset, vetted.size, vetted.scans);
      if (vetted.format == PictureFormat::kGif) return DecodeGif(file, vetted);
      if (vetted.format == PictureFormat::kPng) return DecodePng(file, vetted);
      if (auto rows = DecodeBmp(file, vetted)) return rows;
      return Pixbuf(Decode(vetted, *file));
    }
  }
  FileBytes bytes = ReadWholeFile(path, kMaxFileBytes);
  const VettedPicture vetted =
      VetPicture(bytes.data.get(), bytes.size, DataChecks::kByDecoder);
  const auto held = Shared(new (std::nothrow) HeldBytes(std::move(bytes)));
  if (vetted.format == PictureFormat::kPng) return DecodePng(held, vetted);
  if (vetted.format == PictureFormat::kIcon)
    if (auto one_bit = DecodeOneBitIcon(held->bytes(), held->size()))
      return one_bit;
  return Pixbuf(Decode(vetted, *held));
}

}  // namespace tapestrel
