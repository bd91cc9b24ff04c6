// Writes pictures of every format and layout the loader reads, at several
// sizes, for bench/corpus to run through two builds and compare the bitmaps
// byte for byte; or one photo-like picture of a format at a size, for
// measuring. Every file is drawn from fixed seeds: the same each time.
//
// usage: make_corpus FOLDER [SIZE...]      the corpus (SIZE as 640x480)
//        make_corpus --one KIND W H FILE   one picture, KIND one of
//                                          the corpus's kinds (make_corpus
//                                          --kinds lists them)
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Le16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(Bytes& b, uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}
void Be32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void SetLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Hash(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352dU;
  v ^= v >> 15;
  v *= 0x846ca68bU;
  return v ^ (v >> 16);
}

// Straight-alpha pixels, rows from the top, 0xAARRGGBB.
struct Image {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
};

// Smooth colour fields with grain, as a photograph has; `alpha` makes
// a band of every opacity, fully transparent and opaque spots too.
Image Photo(int w, int h, uint32_t seed, bool alpha) {
  Image im{w, h, std::vector<uint32_t>(size_t(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double fx = double(x) / std::max(w, 1),
                   fy = double(y) / std::max(h, 1);
      uint32_t c = 0;
      for (int k = 0; k < 3; ++k) {
        const double v =
            128 + 70 * std::sin(6.0 * fx * (k + 1) + seed) +
            50 * std::cos(5.0 * fy * (3 - k)) +
            int(Hash(uint32_t(x * 7919 + y * 104729 + k + seed)) % 17) - 8;
        c = c << 8 | uint32_t(std::clamp(v, 0.0, 255.0));
      }
      uint32_t a = 255;
      if (alpha) {
        a = uint32_t(std::clamp(300 * fx - 20, 0.0, 255.0));
        if ((x + y) % 11 == 0) a = 0;
        if ((x * 3 + y) % 13 == 0) a = 255;
      }
      im.px[size_t(y) * w + x] = a << 24 | c;
    }
  return im;
}

// A palette of at most `colours` entries and the pixels' indices in it
// (nearest in a cube of levels, with an ordered dither); index `clear`
// stands for pixels of alpha below 128 when it is not -1.
struct Indexed {
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  std::vector<uint8_t> index;
};

Indexed Quantize(const Image& im, int colours, int clear = -1) {
  int levels = 2;
  while ((levels + 1) * (levels + 1) * (levels + 1) + (clear >= 0) <= colours)
    ++levels;
  Indexed out;
  if (clear >= 0) out.palette.push_back(0x000000);
  const int base = int(out.palette.size());
  for (int r = 0; r < levels; ++r)
    for (int g = 0; g < levels; ++g)
      for (int b = 0; b < levels; ++b)
        out.palette.push_back(uint32_t(r * 255 / (levels - 1)) << 16 |
                              uint32_t(g * 255 / (levels - 1)) << 8 |
                              uint32_t(b * 255 / (levels - 1)));
  static const int kDither[4] = {0, 2, 3, 1};
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) {
      const uint32_t c = im.at(x, y);
      if (clear >= 0 && (c >> 24) < 128) {
        out.index.push_back(0);
        continue;
      }
      int i = 0;
      for (int s = 16; s >= 0; s -= 8) {
        const int v = int(c >> s & 0xFF) * (levels - 1) * 4 / 255 +
                      kDither[(x & 1) * 2 + (y & 1)];
        i = i * levels + std::min(v / 4, levels - 1);
      }
      out.index.push_back(uint8_t(base + i));
    }
  return out;
}

// ---- BMP -------------------------------------------------------------------

struct BmpLayout {
  uint32_t header = 40;  // 12, 40, 52, 56, 64, 108 or 124
  int bits = 24;
  int compression = 0;               // 0 rgb, 1 rle8, 2 rle4, 3 bitfields
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool top_down = false;
  uint32_t colours_used = 0;  // 0: the whole palette
  uint32_t gap = 0;           // bytes between the headers and the rows
};

void RleRow(Bytes& out, const std::vector<uint8_t>& row, bool four) {
  // Runs of equal indices, else literal groups, as encoders write them.
  size_t x = 0;
  const size_t n = row.size();
  while (x < n) {
    size_t run = 1;
    while (x + run < n && run < 255 && row[x + run] == row[x]) ++run;
    if (run >= 3 || n - x < 3) {
      out.push_back(uint8_t(run));
      out.push_back(four ? uint8_t(row[x] << 4 | row[x]) : row[x]);
      x += run;
      continue;
    }
    size_t lit = 3;
    while (x + lit < n && lit < 254 &&
           !(x + lit + 2 < n && row[x + lit] == row[x + lit + 1] &&
             row[x + lit] == row[x + lit + 2]))
      ++lit;
    out.push_back(0);
    out.push_back(uint8_t(lit));
    Bytes bytes;
    for (size_t i = 0; i < lit; ++i) {
      if (!four)
        bytes.push_back(row[x + i]);
      else if (i % 2 == 0)
        bytes.push_back(uint8_t(row[x + i] << 4));
      else
        bytes.back() |= row[x + i];
    }
    if (bytes.size() % 2) bytes.push_back(0);
    out.insert(out.end(), bytes.begin(), bytes.end());
    x += lit;
  }
}

uint32_t Scale(uint32_t v, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0, bits = 0;
  while (!(mask >> shift & 1)) ++shift;
  while (mask >> (shift + bits) & 1) ++bits;
  return (v * ((1u << bits) - 1) + 127) / 255 << shift;
}

Bytes Bmp(const Image& im, const BmpLayout& l) {
  const bool palette = l.bits <= 8;
  Indexed ix;
  if (palette) ix = Quantize(im, 1 << l.bits);
  const uint32_t entries =
      palette ? (l.colours_used ? l.colours_used : 1u << l.bits) : 0;
  const uint32_t entry_bytes = l.header == 12 ? 3 : 4;
  const bool mask_words =
      l.compression == 3 && (l.header == 40 || l.header == 64);
  Bytes body;
  if (l.compression == 1 || l.compression == 2) {
    for (int fy = 0; fy < im.h; ++fy) {
      const int y = im.h - 1 - fy;
      std::vector<uint8_t> row(ix.index.begin() + size_t(y) * im.w,
                               ix.index.begin() + size_t(y + 1) * im.w);
      for (auto& v : row) v = uint8_t(std::min<uint32_t>(v, entries - 1));
      RleRow(body, row, l.compression == 2);
      body.push_back(0);
      body.push_back(fy + 1 == im.h ? 1 : 0);  // end of line, of bitmap
    }
  } else {
    const size_t stride = (size_t(im.w) * l.bits + 31) / 32 * 4;
    for (int fy = 0; fy < im.h; ++fy) {
      const int y = l.top_down ? fy : im.h - 1 - fy;
      Bytes row(stride, 0);
      for (int x = 0; x < im.w; ++x) {
        const uint32_t c = im.at(x, y);
        const uint32_t r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF,
                       a = c >> 24;
        if (palette) {
          const uint32_t i =
              std::min<uint32_t>(ix.index[size_t(y) * im.w + x], entries - 1);
          const size_t bit = size_t(x) * l.bits;
          row[bit / 8] |= uint8_t(i << (8 - l.bits - bit % 8));
        } else if (l.bits == 24) {
          row[3 * x] = uint8_t(b);
          row[3 * x + 1] = uint8_t(g);
          row[3 * x + 2] = uint8_t(r);
        } else {
          uint32_t v;
          if (l.compression == 3)
            v = Scale(r, l.masks[0]) | Scale(g, l.masks[1]) |
                Scale(b, l.masks[2]) | Scale(a, l.masks[3]);
          else if (l.bits == 16)
            v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
          else
            v = a << 24 | r << 16 | g << 8 | b;  // its alpha is not read
          for (int i = 0; i < l.bits / 8; ++i)
            row[size_t(x) * (l.bits / 8) + i] = uint8_t(v >> (8 * i));
        }
      }
      body.insert(body.end(), row.begin(), row.end());
    }
  }
  const uint32_t offset =
      14 + l.header + (mask_words ? 12 : 0) + entries * entry_bytes + l.gap;
  Bytes out = {'B', 'M'};
  Le32(out, offset + uint32_t(body.size()));
  Le32(out, 0);
  Le32(out, offset);
  Le32(out, l.header);
  if (l.header == 12) {
    Le16(out, uint32_t(im.w));
    Le16(out, uint32_t(im.h));
    Le16(out, 1);
    Le16(out, uint32_t(l.bits));
  } else {
    Le32(out, uint32_t(im.w));
    Le32(out, uint32_t(l.top_down ? -im.h : im.h));
    Le16(out, 1);
    Le16(out, uint32_t(l.bits));
    Le32(out, uint32_t(l.compression));
    Le32(out, uint32_t(body.size()));
    Le32(out, 2835);
    Le32(out, 2835);
    Le32(out, l.colours_used);
    Le32(out, 0);
    if (l.header >= 52 && l.header != 64)
      for (int i = 0; i < (l.header == 52 ? 3 : 4); ++i) Le32(out, l.masks[i]);
    out.resize(14 + l.header, 0);
    if (l.header >= 108) SetLe32(out, 14 + 56, 0x73524742);  // 'sRGB'
  }
  if (mask_words)
    for (int i = 0; i < 3; ++i) Le32(out, l.masks[i]);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t c = i < ix.palette.size() ? ix.palette[i] : 0x808080;
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
    out.push_back(uint8_t(c >> 16));
    if (entry_bytes == 4) out.push_back(0);
  }
  out.resize(out.size() + l.gap, 0xA5);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// ---- GIF -------------------------------------------------------------------

// LZW codes least significant bit first, the table grown to 12-bit codes and
// then cleared, as GIF encoders write them.
Bytes Lzw(const std::vector<uint8_t>& indices, int min_size) {
  const uint32_t clear = 1u << min_size, end = clear + 1;
  Bytes out;
  uint32_t acc = 0;
  int bits = 0, size = min_size + 1;
  auto put = [&](uint32_t code) {
    acc |= code << bits;
    bits += size;
    while (bits >= 8) {
      out.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  std::map<uint32_t, uint32_t> table;  // prefix << 8 | index -> code
  uint32_t next = end + 1;
  put(clear);
  int prefix = -1;
  for (uint8_t i : indices) {
    i &= uint8_t(clear - 1);
    if (prefix < 0) {
      prefix = i;
      continue;
    }
    const uint32_t key = uint32_t(prefix) << 8 | i;
    if (auto it = table.find(key); it != table.end()) {
      prefix = int(it->second);
      continue;
    }
    put(uint32_t(prefix));
    if (next < 4096) {
      table[key] = next++;
      if (next > (1u << size) && size < 12) ++size;
    } else {
      put(clear);
      table.clear();
      next = end + 1;
      size = min_size + 1;
    }
    prefix = i;
  }
  if (prefix >= 0) put(uint32_t(prefix));
  put(end);
  if (bits > 0) out.push_back(uint8_t(acc));
  return out;
}

void SubBlocks(Bytes& out, const Bytes& data) {
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin() + at, data.begin() + at + n);
  }
  out.push_back(0);
}

struct GifLayout {
  int colours = 256;
  bool local = false;        // the frame's own table, none on the screen
  bool transparent = false;  // index 0, alpha below 128
  bool interlaced = false;
  int left = 0, top = 0;  // the frame on a screen that much larger
  int screen_less = 0;    // or a screen that much smaller
  int cut_percent = 0;    // LZW data cut short by this much
  int frames = 1;
};

Bytes Gif(const Image& im, const GifLayout& l) {
  const Indexed ix = Quantize(im, l.colours, l.transparent ? 0 : -1);
  int table_bits = 1;
  while ((1 << table_bits) < int(ix.palette.size())) ++table_bits;
  const int sw = std::max(1, im.w + l.left - l.screen_less),
            sh = std::max(1, im.h + l.top - l.screen_less);
  Bytes table;
  for (int i = 0; i < (1 << table_bits); ++i) {
    const uint32_t c = i < int(ix.palette.size()) ? ix.palette[i] : 0;
    table.insert(table.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  }
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  Le16(out, uint32_t(sw));
  Le16(out, uint32_t(sh));
  out.insert(out.end(),
             {uint8_t(l.local ? 0x70 : 0xF0 | (table_bits - 1)), 0, 0});
  if (!l.local) out.insert(out.end(), table.begin(), table.end());
  out.insert(out.end(), {0x21, 0xFF, 11});
  for (char c : std::string("NETSCAPE2.0")) out.push_back(uint8_t(c));
  out.insert(out.end(), {3, 1, 0, 0, 0});
  for (int f = 0; f < l.frames; ++f) {
    if (l.transparent)
      out.insert(out.end(), {0x21, 0xF9, 4, 0x09, 10, 0, 0, 0});
    out.push_back(0x2C);
    Le16(out, uint32_t(f == 0 ? l.left : 0));
    Le16(out, uint32_t(f == 0 ? l.top : 0));
    Le16(out, uint32_t(im.w));
    Le16(out, uint32_t(im.h));
    out.push_back(uint8_t((l.local ? 0x80 | (table_bits - 1) : 0) |
                          (l.interlaced ? 0x40 : 0)));
    if (l.local) out.insert(out.end(), table.begin(), table.end());
    std::vector<uint8_t> order;
    if (l.interlaced) {
      for (int pass = 0; pass < 4; ++pass) {
        static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        for (int y = kStart[pass]; y < im.h; y += kStep[pass])
          order.insert(order.end(), ix.index.begin() + size_t(y) * im.w,
                       ix.index.begin() + size_t(y + 1) * im.w);
      }
    } else {
      order = ix.index;
    }
    if (f > 0)
      for (auto& v : order) v = uint8_t((v + 1) % ix.palette.size());
    const int min_size = std::max(2, table_bits);
    out.push_back(uint8_t(min_size));
    Bytes codes = Lzw(order, min_size);
    codes.resize(codes.size() - codes.size() * l.cut_percent / 100);
    SubBlocks(out, codes);
  }
  out.push_back(0x3B);
  return out;
}

// ---- PNG -------------------------------------------------------------------

void Chunk(Bytes& out, const char* type, const Bytes& data) {
  Be32(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  Be32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

struct PngLayout {
  int colour = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  int depth = 8;
  bool interlaced = false;
  bool trns = false;  // a transparency chunk: a colour, or palette alphas
  size_t piece = 0;   // bytes per image data chunk; 0: 256 KiB
  int level = 6;      // of zlib
};

int Channels(int colour) {
  return colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
}

Bytes Png(const Image& im, const PngLayout& l) {
  const int channels = Channels(l.colour);
  const size_t bits = size_t(channels) * l.depth;
  const uint32_t max = (1u << l.depth) - 1;
  Indexed ix;
  if (l.colour == 3) ix = Quantize(im, 1 << std::min(l.depth, 8));
  auto sample = [&](int x, int y, int c) -> uint32_t {
    const uint32_t p = im.at(x, y);
    if (l.colour == 3) return ix.index[size_t(y) * im.w + x];
    const uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF,
                   a = p >> 24;
    uint32_t v8;
    if (l.colour == 0 || l.colour == 4)
      v8 = c == 0 ? (r * 3 + g * 6 + b) / 10 : a;
    else
      v8 = c == 0 ? r : c == 1 ? g : c == 2 ? b : a;
    // Wider samples carry low bits of their own.
    if (l.depth == 16) return v8 << 8 | (Hash(uint32_t(x + y * 31 + c)) & 0xFF);
    return v8 * max / 255;
  };
  // The passes of Adam7, or the whole picture as one.
  struct Pass {
    int x0, y0, dx, dy;
  };
  std::vector<Pass> passes = {{0, 0, 1, 1}};
  if (l.interlaced)
    passes = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  Bytes raw;
  const size_t bpp = std::max<size_t>(1, bits / 8);
  for (const Pass& p : passes) {
    const int pw = (im.w - p.x0 + p.dx - 1) / p.dx,
              ph = (im.h - p.y0 + p.dy - 1) / p.dy;
    if (pw <= 0 || ph <= 0) continue;
    const size_t stride = (size_t(pw) * bits + 7) / 8;
    Bytes prev(stride, 0);
    for (int py = 0; py < ph; ++py) {
      Bytes row(stride, 0);
      for (int px = 0; px < pw; ++px)
        for (int c = 0; c < channels; ++c) {
          const uint32_t v = sample(p.x0 + px * p.dx, p.y0 + py * p.dy, c);
          const size_t at = size_t(px) * bits + size_t(c) * l.depth;
          if (l.depth == 16) {
            row[at / 8] = uint8_t(v >> 8);
            row[at / 8 + 1] = uint8_t(v);
          } else if (l.depth == 8) {
            row[at / 8] = uint8_t(v);
          } else {
            row[at / 8] |= uint8_t(v << (8 - l.depth - at % 8));
          }
        }
      const int filter = (py + int(raw.size())) % 5;
      raw.push_back(uint8_t(filter));
      for (size_t x = 0; x < stride; ++x) {
        const int a = x >= bpp ? row[x - bpp] : 0, b = prev[x],
                  c = x >= bpp ? prev[x - bpp] : 0;
        int pred = 0;
        if (filter == 1) pred = a;
        if (filter == 2) pred = b;
        if (filter == 3) pred = (a + b) / 2;
        if (filter == 4) {
          const int pa = std::abs(b - c), pb = std::abs(a - c),
                    pc = std::abs(a + b - 2 * c);
          pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        raw.push_back(uint8_t(row[x] - pred));
      }
      prev = row;
    }
  }
  uLongf zsize = compressBound(uLong(raw.size()));
  Bytes z(zsize);
  if (compress2(z.data(), &zsize, raw.data(), uLong(raw.size()), l.level) !=
      Z_OK)
    throw std::runtime_error("zlib failed");
  z.resize(zsize);

  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Be32(ihdr, uint32_t(im.w));
  Be32(ihdr, uint32_t(im.h));
  ihdr.insert(ihdr.end(), {uint8_t(l.depth), uint8_t(l.colour), 0, 0,
                           uint8_t(l.interlaced)});
  Chunk(out, "IHDR", ihdr);
  Chunk(out, "tEXt", {'S', 'o', 'f', 't', 'w', 'a', 'r', 'e', 0, 'c'});
  if (l.colour == 3) {
    Bytes plte;
    for (uint32_t c : ix.palette)
      plte.insert(plte.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    Chunk(out, "PLTE", plte);
  }
  if (l.trns) {
    Bytes t;
    if (l.colour == 3)
      for (size_t i = 0; i < ix.palette.size(); ++i)
        t.push_back(uint8_t(i * 37));
    else if (l.colour == 0)
      t = {0, uint8_t(max >> 1 & 0xFF)};
    else
      t = {0, 0x80, 0, 0x80, 0, 0x80};
    Chunk(out, "tRNS", t);
  }
  const size_t piece = l.piece ? l.piece : size_t{256} << 10;
  for (size_t at = 0; at < z.size(); at += piece)
    Chunk(out, "IDAT",
          Bytes(z.begin() + at, z.begin() + std::min(at + piece, z.size())));
  Chunk(out, "IEND", {});
  return out;
}

// ---- JPEG ------------------------------------------------------------------

struct JpegLayout {
  int colour = 3;  // 1 grey, 3 colour, 4 CMYK
  bool subsampled = true;
  bool progressive = false;
  int restart = 0;
  int quality = 90;
};

Bytes Jpeg(const Image& im, const JpegLayout& l) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = JDIMENSION(im.w);
  c.image_height = JDIMENSION(im.h);
  c.input_components = l.colour;
  c.in_color_space = l.colour == 1   ? JCS_GRAYSCALE
                     : l.colour == 4 ? JCS_CMYK
                                     : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, l.quality, TRUE);
  if (l.colour == 3 && !l.subsampled)
    for (int i = 0; i < 3; ++i)
      c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  if (l.progressive) jpeg_simple_progression(&c);
  c.restart_interval = JDIMENSION(l.restart);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(im.w) * l.colour);
  while (c.next_scanline < c.image_height) {
    const int y = int(c.next_scanline);
    for (int x = 0; x < im.w; ++x) {
      const uint32_t p = im.at(x, y);
      const uint8_t r = uint8_t(p >> 16), g = uint8_t(p >> 8), b = uint8_t(p);
      uint8_t* o = &row[size_t(x) * l.colour];
      if (l.colour == 1) {
        o[0] = uint8_t((r * 3 + g * 6 + b) / 10);
      } else if (l.colour == 3) {
        o[0] = r, o[1] = g, o[2] = b;
      } else {  // inverted, as Photoshop writes it
        const uint8_t k = std::max({r, g, b});
        o[0] = uint8_t(255 - (k - r)), o[1] = uint8_t(255 - (k - g)),
        o[2] = uint8_t(255 - (k - b)), o[3] = k;
      }
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(mem, mem + size);
  jpeg_destroy_compress(&c);
  free(mem);
  return out;
}

// ---- ICO -------------------------------------------------------------------

Bytes Ico(const Image& im, bool png) {
  Bytes entry;
  if (png) {
    entry = Png(im, {});
  } else {
    Le32(entry, 40);
    Le32(entry, uint32_t(im.w));
    Le32(entry, uint32_t(2 * im.h));
    Le16(entry, 1);
    Le16(entry, 32);
    for (int i = 0; i < 6; ++i) Le32(entry, 0);
    for (int y = im.h - 1; y >= 0; --y)
      for (int x = 0; x < im.w; ++x) Le32(entry, im.at(x, y));
    const size_t mask = (size_t(im.w) + 31) / 32 * 4;
    for (int y = im.h - 1; y >= 0; --y) {
      Bytes row(mask, 0);
      for (int x = 0; x < im.w; ++x)
        if ((im.at(x, y) >> 24) == 0) row[x / 8] |= uint8_t(0x80 >> (x % 8));
      entry.insert(entry.end(), row.begin(), row.end());
    }
  }
  Bytes out = {0, 0, 1, 0, 1, 0};
  out.push_back(uint8_t(im.w));
  out.push_back(uint8_t(im.h));
  out.insert(out.end(), {0, 0, 1, 0, 32, 0});
  Le32(out, uint32_t(entry.size()));
  Le32(out, 22);
  out.insert(out.end(), entry.begin(), entry.end());
  return out;
}

// ---- The kinds --------------------------------------------------------------

using Maker = std::function<Bytes(int w, int h)>;

std::map<std::string, Maker> Kinds() {
  std::map<std::string, Maker> k;
  auto photo = [](int w, int h, bool alpha = false) {
    return Photo(w, h, uint32_t(w * 31 + h), alpha);
  };
  auto bmp = [&](const std::string& name, BmpLayout l, bool alpha = false) {
    k["bmp-" + name] = [=](int w, int h) { return Bmp(photo(w, h, alpha), l); };
  };
  bmp("24", {});
  bmp("24-top-down", {.top_down = true});
  bmp("24-gap", {.gap = 10});
  bmp("24-v5", {.header = 124});
  bmp("32", {.bits = 32});
  bmp("32-top-down", {.bits = 32, .top_down = true});
  bmp("32-masks",
      {.bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF, 0}});
  bmp("32-alpha-v5",
      {.header = 124,
       .bits = 32,
       .compression = 3,
       .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
      true);
  bmp("32-alpha-v3",
      {.header = 56,
       .bits = 32,
       .compression = 3,
       .masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
      true);
  bmp("32-ten-bits", {.header = 52,
                      .bits = 32,
                      .compression = 3,
                      .masks = {0x3FF00000, 0xFFC00, 0x3FF, 0}});
  bmp("16", {.bits = 16});
  bmp("16-565",
      {.bits = 16, .compression = 3, .masks = {0xF800, 0x7E0, 0x1F, 0}});
  bmp("16-4444-v4",
      {.header = 108,
       .bits = 16,
       .compression = 3,
       .masks = {0xF00, 0xF0, 0xF, 0xF000}},
      true);
  bmp("8", {.bits = 8});
  bmp("8-top-down", {.bits = 8, .top_down = true});
  bmp("8-few-colours", {.bits = 8, .colours_used = 20});
  bmp("4", {.bits = 4});
  bmp("1", {.bits = 1});
  bmp("os2-24", {.header = 12});
  bmp("os2-8", {.header = 12, .bits = 8});
  bmp("rle8", {.bits = 8, .compression = 1});
  bmp("rle4", {.bits = 4, .compression = 2});
  auto gif = [&](const std::string& name, GifLayout l, bool alpha = false) {
    k["gif-" + name] = [=](int w, int h) { return Gif(photo(w, h, alpha), l); };
  };
  gif("256", {});
  gif("interlaced", {.interlaced = true});
  gif("local", {.local = true});
  gif("transparent", {.transparent = true}, true);
  gif("4-colours", {.colours = 4});
  gif("2-colours-interlaced", {.colours = 2, .interlaced = true});
  gif("inset", {.left = 3, .top = 2});
  gif("beyond", {.left = 2, .top = 1, .screen_less = 4});
  gif("cut", {.cut_percent = 30});
  gif("frames", {.frames = 3});
  auto png = [&](const std::string& name, PngLayout l, bool alpha = false) {
    k["png-" + name] = [=](int w, int h) { return Png(photo(w, h, alpha), l); };
  };
  png("rgb", {.colour = 2});
  png("rgba", {}, true);
  png("rgb-pieces", {.colour = 2, .piece = 1000});
  png("rgb-fast", {.colour = 2, .level = 1});
  png("grey", {.colour = 0});
  png("grey-2", {.colour = 0, .depth = 2});
  png("grey-alpha", {.colour = 4}, true);
  png("palette", {.colour = 3});
  png("palette-4", {.colour = 3, .depth = 4});
  png("palette-alpha", {.colour = 3, .trns = true});
  png("rgb-16", {.colour = 2, .depth = 16});
  png("rgba-16", {.depth = 16}, true);
  png("rgb-key", {.colour = 2, .trns = true});
  png("rgb-interlaced", {.colour = 2, .interlaced = true});
  png("rgba-interlaced", {.interlaced = true}, true);
  auto jpeg = [&](const std::string& name, JpegLayout l) {
    k["jpeg-" + name] = [=](int w, int h) { return Jpeg(photo(w, h), l); };
  };
  jpeg("420", {});
  jpeg("444", {.subsampled = false});
  jpeg("progressive", {.progressive = true});
  jpeg("progressive-444", {.subsampled = false, .progressive = true});
  jpeg("grey", {.colour = 1});
  jpeg("cmyk", {.colour = 4});
  jpeg("restarts", {.restart = 3});
  k["ico-32"] = [=](int w, int h) { return Ico(photo(w, h, true), false); };
  k["ico-png"] = [=](int w, int h) { return Ico(photo(w, h, true), true); };
  return k;
}

std::string Extension(const std::string& kind) {
  const std::string format = kind.substr(0, kind.find('-'));
  return format == "jpeg" ? "jpg" : format;
}

void Write(const std::string& path, const Bytes& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() ||
      std::fclose(f) != 0)
    throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const auto kinds = Kinds();
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--kinds") {
      for (const auto& [name, make] : kinds) std::printf("%s\n", name.c_str());
      return 0;
    }
    if (first == "--one" && argc == 6) {
      const auto it = kinds.find(argv[2]);
      if (it == kinds.end()) throw std::runtime_error("no such kind");
      Write(argv[5], it->second(std::atoi(argv[3]), std::atoi(argv[4])));
      return 0;
    }
    if (argc < 2 || first[0] == '-') {
      std::fprintf(stderr,
                   "usage: make_corpus FOLDER [WxH...]\n"
                   "       make_corpus --one KIND WIDTH HEIGHT FILE\n"
                   "       make_corpus --kinds\n");
      return 2;
    }
    std::vector<std::pair<int, int>> sizes = {
        {1, 1}, {2, 3}, {7, 5}, {33, 17}, {256, 255}, {1001, 603}};
    if (argc > 2) sizes.clear();
    for (int i = 2; i < argc; ++i) {
      int w = 0, h = 0;
      if (std::sscanf(argv[i], "%dx%d", &w, &h) != 2 || w < 1 || h < 1)
        throw std::runtime_error(std::string("not a size: ") + argv[i]);
      sizes.push_back({w, h});
    }
    for (const auto& [name, make] : kinds)
      for (const auto& [w, h] : sizes) {
        // Icons hold at most 256 x 256 in their directory's bytes.
        if (name.rfind("ico", 0) == 0 && (w > 256 || h > 256)) continue;
        Write(std::string(argv[1]) + "/" + name + "-" + std::to_string(w) +
                  "x" + std::to_string(h) + "." + Extension(name),
              make(w, h));
      }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_corpus: %s\n", e.what());
    return 1;
  }
}
