#include "support/picture_files.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>

namespace tapestrel::test {
namespace {

struct Unref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};

std::unique_ptr<GdkPixbuf, Unref> ToPixbuf(const Pixels& pixels, bool alpha) {
  std::unique_ptr<GdkPixbuf, Unref> pixbuf(gdk_pixbuf_new(
      GDK_COLORSPACE_RGB, alpha, 8, pixels.width, pixels.height));
  if (!pixbuf) throw std::runtime_error("gdk_pixbuf_new failed");
  const int channels = alpha ? 4 : 3;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  guint8* data = gdk_pixbuf_get_pixels(pixbuf.get());
  for (int32_t y = 0; y < pixels.height; ++y) {
    for (int32_t x = 0; x < pixels.width; ++x) {
      const uint32_t c = pixels.at(x, y);
      guint8* p = data + y * stride + x * channels;
      p[0] = static_cast<guint8>(c >> 16);
      p[1] = static_cast<guint8>(c >> 8);
      p[2] = static_cast<guint8>(c);
      if (alpha) p[3] = static_cast<guint8>(c >> 24);
    }
  }
  return pixbuf;
}

std::vector<uint8_t> SaveWithPixbuf(const Pixels& pixels, bool alpha,
                                    const char* type, const char* key,
                                    const char* value) {
  auto pixbuf = ToPixbuf(pixels, alpha);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, type, &error,
                                 key, value, nullptr)) {
    std::string why = error ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error(std::string("saving ") + type + ": " + why);
  }
  std::vector<uint8_t> bytes(buffer, buffer + size);
  g_free(buffer);
  return bytes;
}

// Writes 9-bit codes least significant bit first, in sub-blocks.
class GifCodes {
 public:
  void Put(uint32_t code) {
    bits_ |= code << count_;
    count_ += 9;
    while (count_ >= 8) {
      bytes_.push_back(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  void AppendTo(std::vector<uint8_t>& out) {
    if (count_ > 0) bytes_.push_back(static_cast<uint8_t>(bits_));
    for (size_t at = 0; at < bytes_.size(); at += 255) {
      const size_t n = std::min<size_t>(255, bytes_.size() - at);
      out.push_back(static_cast<uint8_t>(n));
      out.insert(out.end(), bytes_.begin() + at, bytes_.begin() + at + n);
    }
    out.push_back(0);
  }

 private:
  uint32_t bits_ = 0;
  int count_ = 0;
  std::vector<uint8_t> bytes_;
};

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutFrameCodes(std::vector<uint8_t>& out,
                   const std::vector<uint8_t>& indices) {
  // Every index is sent as a literal, with a clear code often enough that
  // the decoder's table never grows past 9-bit codes: valid LZW, no
  // compression.
  constexpr uint32_t kClear = 256, kEnd = 257, kRun = 250;
  out.push_back(8);  // LZW minimum code size
  GifCodes codes;
  for (size_t i = 0; i < indices.size(); ++i) {
    if (i % kRun == 0) codes.Put(kClear);
    codes.Put(indices[i]);
  }
  codes.Put(kEnd);
  codes.AppendTo(out);
}

}  // namespace

std::vector<uint8_t> EncodeGifFrames(int32_t screen_width,
                                     int32_t screen_height,
                                     const std::vector<GifFrame>& frames) {
  bool transparent = false;
  for (const GifFrame& f : frames)
    for (uint32_t c : f.pixels.argb) transparent |= (c >> 24) < 128;
  std::vector<uint32_t> palette;
  if (transparent) palette.push_back(0);  // index 0 stands for "none"
  std::map<uint32_t, uint8_t> index;
  std::vector<std::vector<uint8_t>> indices(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    for (uint32_t c : frames[i].pixels.argb) {
      if ((c >> 24) < 128) {
        indices[i].push_back(0);
        continue;
      }
      const uint32_t rgb = c & 0xFFFFFF;
      auto [it, added] =
          index.emplace(rgb, static_cast<uint8_t>(palette.size()));
      if (added) {
        if (palette.size() == 256)
          throw std::runtime_error("GIF: > 256 colours");
        palette.push_back(rgb);
      }
      indices[i].push_back(it->second);
    }
  }
  palette.resize(256, 0);

  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(out, screen_width);
  Put16(out, screen_height);
  out.insert(out.end(), {0xF7, 0, 0});  // global table of 256, 8-bit colour
  for (uint32_t rgb : palette) {
    out.push_back(static_cast<uint8_t>(rgb >> 16));
    out.push_back(static_cast<uint8_t>(rgb >> 8));
    out.push_back(static_cast<uint8_t>(rgb));
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    const GifFrame& f = frames[i];
    if (transparent)  // graphic control: index 0 is transparent
      out.insert(out.end(), {0x21, 0xF9, 4, 0x01, 0, 0, 0, 0});
    out.push_back(0x2C);
    Put16(out, f.left);
    Put16(out, f.top);
    Put16(out, f.pixels.width);
    Put16(out, f.pixels.height);
    out.push_back(0);  // no local table, not interlaced
    PutFrameCodes(out, indices[i]);
  }
  out.push_back(0x3B);
  return out;
}

void ReadEveryRow(const Picture& picture) {
  std::vector<uint8_t> row(3 * static_cast<size_t>(picture.width()));
  for (int32_t y = 0; y < picture.height(); ++y)
    picture.BlendRow(y, 0xFFFFFF, row.data(), picture.width());
  picture.Check();
}

uint32_t Over(uint32_t argb, uint32_t background) {
  const uint32_t a = argb >> 24;
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const uint32_t c = (argb >> shift) & 0xFF,
                   bg = (background >> shift) & 0xFF;
    out |= ((c * a + bg * (255 - a) + 127) / 255) << shift;
  }
  return out;
}

Pixels Pattern(int32_t width, int32_t height) {
  Pixels p{width, height,
           std::vector<uint32_t>(static_cast<size_t>(width) * height)};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Odd multipliers keep 251 indices apart as 251 colours.
      const uint32_t i = static_cast<uint32_t>(x * 7 + y * 13) % 251;
      const uint32_t r = (i * 97) & 0xFF, g = (i * 57 + 31) & 0xFF,
                     b = (i * 151 + 7) & 0xFF;
      p.at(x, y) = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return p;
}

std::vector<uint8_t> Encode(PictureKind kind, const Pixels& pixels) {
  switch (kind) {
    case PictureKind::kPng:
      return SaveWithPixbuf(pixels, true, "png", nullptr, nullptr);
    case PictureKind::kJpeg:
      return SaveWithPixbuf(pixels, false, "jpeg", "quality", "100");
    case PictureKind::kBmp:
      return SaveWithPixbuf(pixels, false, "bmp", nullptr, nullptr);
    case PictureKind::kIcon:
      return SaveWithPixbuf(pixels, true, "ico", "depth", "32");
    case PictureKind::kGif:
      return EncodeGifFrames(pixels.width, pixels.height, {{0, 0, pixels}});
  }
  throw std::logic_error("unknown picture kind");
}

Kept KeptBy(PictureKind kind) {
  switch (kind) {
    case PictureKind::kPng:
    case PictureKind::kIcon:
      return {true, Kept::Alpha::kStraight};
    case PictureKind::kJpeg:
      return {false, Kept::Alpha::kNone};
    case PictureKind::kBmp:
      return {true, Kept::Alpha::kNone};
    case PictureKind::kGif:
      return {true, Kept::Alpha::kCut};
  }
  throw std::logic_error("unknown picture kind");
}

std::string Extension(PictureKind kind) {
  return std::string(".") + RowOf(kind).extension;
}

const char* Name(PictureKind kind) { return RowOf(kind).extension; }

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

}  // namespace tapestrel::test
