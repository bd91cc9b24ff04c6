#include "runtime/window/gtk/gtk_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/pictures/formats/byte_reader.h"

namespace tapestrel {
namespace {

constexpr unsigned char kIconFile[] = {
#include "runtime/resources/icon_data.inc"
};

constexpr size_t kHeaderSize = 6;
constexpr size_t kEntrySize = 16;

GdkPixbuf* Decode(const std::vector<unsigned char>& ico) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("ico", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, ico.data(), ico.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

// GdkPixbuf's ICO reader keeps only the best image of a file, so each image
// is handed over as an .ico of its own; that keeps the hand-drawn 16 x 16.
GList* LoadProgramIcons() {
  const size_t size = sizeof(kIconFile);
  if (size < kHeaderSize) return nullptr;
  const uint32_t count = LoadLe16(kIconFile + 4);
  GList* icons = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = kHeaderSize + i * kEntrySize;
    if (at + kEntrySize > size) break;
    const unsigned char* entry = kIconFile + at;
    const uint32_t bytes = LoadLe32(entry + 8);
    const uint32_t offset = LoadLe32(entry + 12);
    if (offset > size || bytes > size - offset) continue;

    std::vector<unsigned char> one(kIconFile, kIconFile + kHeaderSize);
    one[4] = 1;
    one[5] = 0;
    one.insert(one.end(), entry, entry + 12);
    const uint32_t new_offset = kHeaderSize + kEntrySize;
    for (int b = 0; b < 4; ++b) one.push_back((new_offset >> (8 * b)) & 0xff);
    one.insert(one.end(), kIconFile + offset, kIconFile + offset + bytes);

    if (GdkPixbuf* pixbuf = Decode(one)) icons = g_list_append(icons, pixbuf);
  }
  return icons;
}

}  // namespace tapestrel
