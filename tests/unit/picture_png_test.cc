// The usual PNG's own decoder: every filter, on every row, in one chunk of
// image data or many; the files it leaves to GdkPixbuf, whose verdict on
// them stands; and a table of every kind of PNG decoded to its source.
#include "runtime/pictures/decoders/picture_png_linux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/failure/failure.h"
#include "runtime/pictures/decoders/picture.h"
#include "support/bytes.h"
#include "support/child_process.h"
#include "support/picture_files.h"
#include "support/temp_dir.h"

namespace tapestrel {
namespace {

using test::Bytes;
using test::PngChunk;
using test::PutBe32;

constexpr uint32_t kBackground = 0x3C6E9F;

// Pixels of every kind of byte, so that each filter's every case, down to
// Paeth's ties, comes up; opaque, or of every alpha.
test::Pixels Source(bool alpha) {
  test::Pixels p{33, 17, {}};
  uint32_t state = 12345;
  for (int i = 0; i < p.width * p.height; ++i) {
    state = state * 1103515245 + 12345;
    const uint32_t rgb = state >> 8 & 0xFFFFFF;
    p.argb.push_back((alpha ? state << 24 : 0xFF000000u) | rgb);
  }
  return p;
}

int Predict(int filter, int a, int b, int c) {
  switch (filter) {
    case 1:
      return a;
    case 2:
      return b;
    case 3:
      return (a + b) / 2;
    case 4: {
      const int pa = std::abs(b - c), pb = std::abs(a - c),
                pc = std::abs(a + b - 2 * c);
      return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
  }
  return 0;
}

struct Png {
  bool alpha = false;
  int first_filter = 0;     // row y takes (first_filter + y) % 5
  size_t idat_piece = 0;    // bytes per chunk of image data; 0: one chunk
  std::string before_data;  // a chunk of this type before the image data
  uint8_t depth = 8, colour_type = 0, interlace = 0;  // 0: as `alpha` says
  int last_filter = -1;     // the last row's filter byte, when set
  int extra_bytes = 0;      // past the rows; negative: short of them
  bool split_data = false;  // a text chunk between two chunks of data
  bool bad_crc = false;     // in the last chunk of image data
};

Bytes Encode(const Png& png) {
  const test::Pixels src = Source(png.alpha);
  const size_t bpp = png.alpha ? 4 : 3, n = bpp * src.width;
  Bytes raw, prev(n, 0);
  for (int32_t y = 0; y < src.height; ++y) {
    Bytes row;
    for (int32_t x = 0; x < src.width; ++x) {
      const uint32_t p = src.at(x, y);
      row.insert(row.end(),
                 {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                  static_cast<uint8_t>(p)});
      if (png.alpha) row.push_back(static_cast<uint8_t>(p >> 24));
    }
    int filter = (png.first_filter + y) % 5;
    raw.push_back(static_cast<uint8_t>(
        y == src.height - 1 && png.last_filter >= 0 ? png.last_filter
                                                    : filter));
    for (size_t x = 0; x < n; ++x) {
      const int a = x >= bpp ? row[x - bpp] : 0, b = prev[x],
                c = x >= bpp ? prev[x - bpp] : 0;
      raw.push_back(static_cast<uint8_t>(row[x] - Predict(filter, a, b, c)));
    }
    prev = row;
  }
  if (png.extra_bytes > 0) raw.insert(raw.end(), png.extra_bytes, 0);
  if (png.extra_bytes < 0) raw.resize(raw.size() + png.extra_bytes);
  const Bytes z = test::ZlibStored(raw);

  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  PutBe32(ihdr, static_cast<uint32_t>(src.width));
  PutBe32(ihdr, static_cast<uint32_t>(src.height));
  ihdr.insert(ihdr.end(),
              {png.depth,
               png.colour_type ? png.colour_type : uint8_t(png.alpha ? 6 : 2),
               0, 0, png.interlace});
  PngChunk(out, "IHDR", ihdr);
  if (!png.before_data.empty()) PngChunk(out, png.before_data.c_str(), {1});
  const size_t piece = png.idat_piece ? png.idat_piece : z.size();
  for (size_t at = 0; at < z.size(); at += piece) {
    if (png.split_data && at > 0) PngChunk(out, "tEXt", {'a', 0, 'b'});
    PngChunk(
        out, "IDAT",
        Bytes(z.begin() + static_cast<long>(at),
              z.begin() + static_cast<long>(std::min(at + piece, z.size()))));
  }
  if (png.bad_crc) out.back() ^= 1;
  PngChunk(out, "IEND", {});
  return out;
}

// The file's bytes as the decoder reads them, held in memory.
SharedSource Held(const Bytes& bytes) {
  FileBytes held{AllocateBytes(bytes.size()), bytes.size()};
  std::copy(bytes.begin(), bytes.end(), held.data.get());
  return std::make_shared<HeldBytes>(std::move(held));
}

// The usual path's picture; the loader is never asked.
std::unique_ptr<Picture> Usual(const Bytes& bytes) {
  const SharedSource file = Held(bytes);
  return DecodeUsualPng(file, 0, bytes.size(),
                        []() -> std::unique_ptr<WholeRows> {
                          ADD_FAILURE() << "the loader was asked";
                          Raise(Err::kInvalidPicture);
                        });
}

// The picture's pixels are the source's, drawn over the background.
void ExpectSource(const Picture& picture, bool alpha) {
  const test::Pixels src = Source(alpha);
  ASSERT_EQ(picture.width(), src.width);
  ASSERT_EQ(picture.height(), src.height);
  std::vector<uint8_t> row(3 * static_cast<size_t>(src.width));
  for (int32_t y = 0; y < src.height; ++y) {
    picture.BlendRow(y, kBackground, row.data(), src.width);
    for (int32_t x = 0; x < src.width; ++x) {
      const uint32_t got = uint32_t{row[3 * x + 2]} << 16 |
                           uint32_t{row[3 * x + 1]} << 8 | row[3 * x];
      ASSERT_EQ(got, alpha ? test::Over(src.at(x, y), kBackground)
                           : src.at(x, y) & 0xFFFFFF)
          << "at " << x << "," << y;
    }
  }
}

TEST(UsualPng, EveryFilterOnEveryRowInOneChunkOrMany) {
  for (bool alpha : {false, true})
    for (int first = 0; first < 5; ++first)
      for (size_t piece : {size_t{0}, size_t{1}, size_t{10}}) {
        SCOPED_TRACE((alpha ? "RGBA" : "RGB") + std::string(", first filter ") +
                     std::to_string(first) + ", pieces of " +
                     std::to_string(piece));
        Png png;
        png.alpha = alpha;
        png.first_filter = first;
        png.idat_piece = piece;
        const Bytes file = Encode(png);
        auto picture = Usual(file);
        ASSERT_NE(picture, nullptr);
        ExpectSource(*picture, alpha);
        picture->Check();
      }
}

TEST(UsualPng, ChunksThatLeaveThePixelsAloneAreTaken) {
  for (const char* type : {"gAMA", "sRGB", "sBIT", "tEXt", "pHYs", "bKGD"}) {
    Png png;
    png.before_data = type;
    const Bytes file = Encode(png);
    auto picture = Usual(file);
    ASSERT_NE(picture, nullptr) << type;
    test::ReadEveryRow(*picture);
  }
}

// Left to the loader, which judges them as it always has: 0 where it
// decodes the picture (then as drawn by it), else its failure. The usual
// path declines some on loading; others it finds fault with only as it
// reads them, and asks the loader then.
TEST(UsualPng, UnusualOrDamagedFilesAreTheLoadersToJudge) {
  struct Case {
    const char* name;
    Png png;
    bool declined;  // on loading
    int loader_says;
  };
  auto with = [](auto change) {
    Png png;
    change(png);
    return png;
  };
  const Case cases[] = {
      {"transparency chunk", with([](Png& p) { p.before_data = "tRNS"; }), true,
       -1},
      {"16-bit", with([](Png& p) { p.depth = 16; }), true, -1},
      {"palette", with([](Png& p) { p.colour_type = 3; }), true, -1},
      {"interlaced", with([](Png& p) { p.interlace = 1; }), true, -1},
      {"unknown critical chunk", with([](Png& p) { p.before_data = "QUUX"; }),
       true, 481},
      {"damaged image data", with([](Png& p) { p.bad_crc = true; }), false,
       481},
      {"no such filter", with([](Png& p) { p.last_filter = 5; }), false, 481},
      {"rows missing", with([](Png& p) { p.extra_bytes = -3; }), false, 481},
      {"data past the rows", with([](Png& p) { p.extra_bytes = 40; }), false,
       0},
      {"data split by text", with([](Png& p) {
         p.idat_piece = 20;
         p.split_data = true;
       }),
       true, -1},
  };
  test::TempDir folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Encode(c.png);
    EXPECT_EQ(Usual(file) == nullptr, c.declined);
    if (c.loader_says < 0) continue;  // whatever GdkPixbuf makes of it
    test::WriteBytes(folder / "p.png", file);
    std::unique_ptr<Picture> loaded;
    EXPECT_EQ(test::FailureNumberOf([&] {
                loaded = LoadPicture(folder / "p.png");
                test::ReadEveryRow(*loaded);
              }),
              c.loader_says);
    if (c.loader_says == 0) ExpectSource(*loaded, false);
  }
}

// ---- Decoded as their source, over many kinds of file ----------------------

// A PNG of random samples of any colour type and depth, each row under its
// filter, with the pixels (8-bit, straight alpha) the loader should give:
// 16-bit samples cut to their high byte and low-depth grey scaled, as
// libpng does for GdkPixbuf.
struct GeneratedPng {
  Bytes file;
  test::Pixels pixels;
};

GeneratedPng Generate(uint32_t width, uint32_t height, uint8_t colour_type,
                      uint8_t depth, int filters, uint32_t seed) {
  uint32_t state = seed;
  auto random = [&state] {
    state = state * 1103515245 + 12345;
    return state >> 8;
  };
  const int channels = colour_type == 2   ? 3
                       : colour_type == 4 ? 2
                       : colour_type == 6 ? 4
                                          : 1;
  const uint32_t max = (1u << depth) - 1;
  Bytes palette, alphas;
  const uint32_t entries = colour_type == 3 ? std::min(max + 1, 256u) : 0;
  for (uint32_t i = 0; i < entries; ++i)
    for (int c = 0; c < 3; ++c)
      palette.push_back(static_cast<uint8_t>(random()));
  const bool palette_alpha = colour_type == 3 && seed % 2 == 1;
  for (uint32_t i = 0; palette_alpha && i < entries; ++i)
    alphas.push_back(static_cast<uint8_t>(random()));

  GeneratedPng png;
  png.pixels = {static_cast<int32_t>(width), static_cast<int32_t>(height), {}};
  const size_t bits = static_cast<size_t>(channels) * depth;
  const size_t stride = (width * bits + 7) / 8,
               bpp = std::max<size_t>(1, bits / 8);
  Bytes raw, prev(stride, 0);
  for (uint32_t y = 0; y < height; ++y) {
    Bytes row(stride, 0);
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t sample[4] = {};
      for (int c = 0; c < channels; ++c) {
        sample[c] = random() % (colour_type == 3 ? entries : max + 1);
        const size_t at = x * bits + static_cast<size_t>(c) * depth;
        if (depth == 16) {
          row[at / 8] = static_cast<uint8_t>(sample[c] >> 8);
          row[at / 8 + 1] = static_cast<uint8_t>(sample[c]);
        } else {
          row[at / 8] |=
              static_cast<uint8_t>(sample[c] << (8 - depth - at % 8));
        }
      }
      // To 8 bits as the loader has them.
      auto eight = [&](uint32_t v) {
        return depth == 16 ? v >> 8 : v * 255 / max;
      };
      uint32_t argb = 0;
      if (colour_type == 3) {
        const uint8_t* rgb = &palette[3 * sample[0]];
        const uint32_t a = palette_alpha ? alphas[sample[0]] : 255;
        argb =
            a << 24 | uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
      } else if (channels <= 2) {
        const uint32_t g = eight(sample[0]);
        const uint32_t a = channels == 2 ? eight(sample[1]) : 255;
        argb = a << 24 | g << 16 | g << 8 | g;
      } else {
        const uint32_t a = channels == 4 ? eight(sample[3]) : 255;
        argb = a << 24 | eight(sample[0]) << 16 | eight(sample[1]) << 8 |
               eight(sample[2]);
      }
      png.pixels.argb.push_back(argb);
    }
    // One filter for every row, or each row the next.
    const int filter = filters < 5 ? filters : static_cast<int>(y % 5);
    raw.push_back(static_cast<uint8_t>(filter));
    for (size_t x = 0; x < stride; ++x) {
      const int a = x >= bpp ? row[x - bpp] : 0, b = prev[x],
                c = x >= bpp ? prev[x - bpp] : 0;
      raw.push_back(static_cast<uint8_t>(row[x] - Predict(filter, a, b, c)));
    }
    prev = row;
  }

  png.file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {depth, colour_type, 0, 0, 0});
  PngChunk(png.file, "IHDR", ihdr);
  if (colour_type == 3) PngChunk(png.file, "PLTE", palette);
  if (palette_alpha) PngChunk(png.file, "tRNS", alphas);
  PngChunk(png.file, "IDAT", test::ZlibStored(raw));
  PngChunk(png.file, "IEND", {});
  return png;
}

// Every colour type at each of its depths, in sizes down to a pixel, under
// each filter alone and all in turn: several hundred files, each decoded
// whole by whichever decoder the loader gives it to.
TEST(PngDecoding, EveryKindOfFileDecodesToItsSource) {
  const struct {
    uint8_t colour_type;
    std::vector<uint8_t> depths;
  } kinds[] = {{0, {1, 2, 4, 8, 16}},
               {2, {8, 16}},
               {3, {1, 2, 4, 8}},
               {4, {8, 16}},
               {6, {8, 16}}};
  const std::pair<uint32_t, uint32_t> sizes[] = {
      {1, 1}, {1, 7}, {9, 1}, {13, 6}, {33, 4}};
  test::TempDir folder;
  int files = 0;
  for (const auto& kind : kinds)
    for (uint8_t depth : kind.depths)
      for (const auto& [width, height] : sizes)
        for (int filters = 0; filters <= 5; ++filters) {
          const GeneratedPng png =
              Generate(width, height, kind.colour_type, depth, filters,
                       static_cast<uint32_t>(++files));
          SCOPED_TRACE("colour type " + std::to_string(kind.colour_type) +
                       ", " + std::to_string(depth) + " bits, " +
                       std::to_string(width) + " x " + std::to_string(height) +
                       ", filters " + std::to_string(filters));
          test::WriteBytes(folder / "p.png", png.file);
          std::unique_ptr<Picture> picture;
          ASSERT_EQ(test::FailureNumberOf(
                        [&] { picture = LoadPicture(folder / "p.png"); }),
                    0);
          ASSERT_EQ(picture->width(), png.pixels.width);
          ASSERT_EQ(picture->height(), png.pixels.height);
          std::vector<uint8_t> row(3 * width);
          for (uint32_t y = 0; y < height; ++y) {
            picture->BlendRow(static_cast<int32_t>(y), kBackground, row.data(),
                              static_cast<int32_t>(width));
            for (uint32_t x = 0; x < width; ++x) {
              const uint32_t got = uint32_t{row[3 * x + 2]} << 16 |
                                   uint32_t{row[3 * x + 1]} << 8 | row[3 * x];
              ASSERT_EQ(got, test::Over(png.pixels.at(static_cast<int32_t>(x),
                                                      static_cast<int32_t>(y)),
                                        kBackground))
                  << "at " << x << "," << y;
            }
          }
        }
}

}  // namespace
}  // namespace tapestrel
