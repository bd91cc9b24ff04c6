#include "support/loader_outcome.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "runtime/failure/failure.h"
#include "runtime/pictures/decoders/picture.h"
#include "runtime/pictures/decoders/rgb_rows_linux.h"
#include "runtime/pictures/formats/picture_format.h"
#include "support/child_process.h"
#include "support/picture_files.h"

namespace tapestrel::test {
namespace {

uint32_t Bgr(const uint8_t* p) {
  return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

void CountRows(GdkPixbufLoader*, int, int, int, int height, gpointer rows) {
  *static_cast<int*>(rows) += height;
}

void Quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "failure " << o.failure << ", " << o.pixels.size() << " pixels:";
  for (size_t i = 0; i < std::min<size_t>(o.pixels.size(), 12); ++i)
    os << " " << std::hex << o.pixels[i] << std::dec;
  return os;
}

Outcome ByTheDecoder(const TempDir& folder, const std::string& name,
                     const std::vector<uint8_t>& bytes, uint32_t background) {
  WriteBytes(folder / name, bytes);
  Outcome o;
  o.failure = FailureNumberOf([&] {
    auto picture = LoadPicture(folder / name);
    std::vector<uint8_t> bgr(3 * static_cast<size_t>(picture->width()));
    for (int32_t y = 0; y < picture->height(); ++y) {
      picture->BlendRow(y, background, bgr.data(), picture->width());
      for (int32_t x = 0; x < picture->width(); ++x)
        o.pixels.push_back(Bgr(&bgr[3 * x]));
    }
    picture->Check();
  });
  if (o.failure != 0) o.pixels.clear();
  return o;
}

Outcome ByTheLoader(std::vector<uint8_t> bytes, const char* type,
                    uint32_t background, bool* every_row) {
  const guint handler = g_log_set_handler(
      "GdkPixbuf", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), Quiet,
      nullptr);
  Outcome o;
  if (every_row != nullptr) *every_row = true;
  o.failure = FailureNumberOf([&] {
    const VettedPicture vetted = VetPicture(bytes.data(), bytes.size());
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
    int rows = 0;
    g_signal_connect(loader, "area-updated", G_CALLBACK(CountRows), &rows);
    GError* error = nullptr;
    bool ok =
        gdk_pixbuf_loader_write(loader, bytes.data(), vetted.size, &error);
    ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
    const bool memory =
        error != nullptr && error->code == GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    g_clear_error(&error);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr) {
      const int w = gdk_pixbuf_get_width(pixbuf),
                h = gdk_pixbuf_get_height(pixbuf);
      if (every_row != nullptr) *every_row = rows >= h;
      std::vector<uint8_t> bgr(3 * static_cast<size_t>(w));
      for (int y = 0; y < h; ++y) {
        BlendRgbRow(
            gdk_pixbuf_read_pixels(pixbuf) +
                static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf),
            gdk_pixbuf_get_has_alpha(pixbuf), background, bgr.data(), w);
        for (int x = 0; x < w; ++x) o.pixels.push_back(Bgr(&bgr[3 * x]));
      }
    }
    g_object_unref(loader);
    if (!ok) Raise(memory ? Err::kOutOfMemory : Err::kInvalidPicture);
  });
  g_log_remove_handler("GdkPixbuf", handler);
  return o;
}

size_t Pieces::ReadAt(uint64_t offset, uint8_t* into, size_t count) const {
  if (offset >= bytes_.size()) return 0;
  count = std::min<size_t>({count, bytes_.size() - offset, most_});
  std::copy_n(bytes_.begin() + static_cast<long>(offset), count, into);
  return count;
}

}  // namespace tapestrel::test
