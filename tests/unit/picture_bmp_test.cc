// The BMP decoder reads each row from the file as it is wanted; its pixels
// and its verdicts are GdkPixbuf's loader's (which decoded BMPs before),
// over every layout of header, depth and colour masks, whole and damaged.
// Where the loader left rows unmade (a palette's rows after a gap, rows the
// file does not hold), the rows are read from where the header says, or the
// file is refused.
#include "runtime/pictures/decoders/picture_bmp_linux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/failure/failure.h"
#include "runtime/pictures/decoders/picture.h"
#include "runtime/pictures/formats/picture_format.h"
#include "support/bytes.h"
#include "support/loader_outcome.h"
#include "support/picture_files.h"
#include "support/temp_dir.h"

namespace tapestrel {
namespace {

using test::Bytes;

constexpr uint32_t kBackground = 0x3C6E9F;

uint32_t Random(uint32_t& state) {
  state = state * 1103515245 + 12345;
  return state >> 8;
}

struct Bmp {
  int32_t width = 7, height = 5;  // negative: top-down
  uint32_t header = 40;
  int depth = 24;
  uint32_t compression = 0;
  uint32_t masks[4] = {};
  uint32_t colours = 0;  // used; 0: all
  uint32_t gap = 0;      // bytes before the rows
};

// Random rows under a well-formed header: the loader's reading of them is
// what is compared.
Bytes Make(const Bmp& b, uint32_t seed) {
  const bool os2 = b.header == 12;
  const uint32_t rows = static_cast<uint32_t>(std::abs(b.height));
  const bool palette = b.depth <= 8;
  const uint32_t entries =
      palette ? (b.colours ? b.colours : 1u << b.depth) : 0;
  const bool mask_words =
      b.compression == 3 && (b.header == 40 || b.header == 64);
  const size_t stride =
      (static_cast<size_t>(b.width) * static_cast<size_t>(b.depth) + 31) / 32 *
      4;
  const uint32_t offset =
      14 + b.header + (mask_words ? 12 : 0) + entries * (os2 ? 3 : 4) + b.gap;
  Bytes out = {'B', 'M'};
  test::PutLe32(out, offset + static_cast<uint32_t>(stride * rows));
  test::PutLe32(out, 0);
  test::PutLe32(out, offset);
  test::PutLe32(out, b.header);
  if (os2) {
    test::PutLe16(out, static_cast<uint32_t>(b.width));
    test::PutLe16(out, static_cast<uint32_t>(b.height));
    test::PutLe16(out, 1);
    test::PutLe16(out, static_cast<uint32_t>(b.depth));
  } else {
    test::PutLe32(out, static_cast<uint32_t>(b.width));
    test::PutLe32(out, static_cast<uint32_t>(b.height));
    test::PutLe16(out, 1);
    test::PutLe16(out, static_cast<uint32_t>(b.depth));
    test::PutLe32(out, b.compression);
    test::PutLe32(out, static_cast<uint32_t>(stride * rows));
    test::PutLe32(out, 0);
    test::PutLe32(out, 0);
    test::PutLe32(out, b.colours);
    test::PutLe32(out, 0);
    for (int i = 0; i < 4 && out.size() < 14 + b.header; ++i)
      test::PutLe32(out, b.masks[i]);
    out.resize(14 + b.header, 0);
  }
  if (mask_words)
    for (int i = 0; i < 3; ++i) test::PutLe32(out, b.masks[i]);
  uint32_t state = seed;
  while (out.size() < offset - b.gap)
    out.push_back(static_cast<uint8_t>(Random(state)));
  out.resize(offset, 0xA5);
  for (size_t i = 0; i < stride * rows; ++i)
    out.push_back(static_cast<uint8_t>(Random(state)));
  return out;
}

using test::Outcome;

// The loader's outcome; `made` says whether it made every row.
Outcome ByTheLoader(const Bytes& bytes, bool& made) {
  return test::ByTheLoader(bytes, "bmp", kBackground, &made);
}
Outcome ByTheDecoder(const test::TempDir& folder, const Bytes& bytes) {
  return test::ByTheDecoder(folder, "p.bmp", bytes, kBackground);
}

Bmp With(void (*change)(Bmp&)) {
  Bmp b;
  change(b);
  return b;
}

TEST(BmpDecoding, DrawsAndRefusesWhatTheLoaderDid) {
  const struct {
    const char* name;
    Bmp bmp;
  } cases[] = {
      {"24 bits", {}},
      {"24 bits, top-down", With([](Bmp& b) { b.height = -5; })},
      {"24 bits, one pixel", With([](Bmp& b) { b.width = b.height = 1; })},
      {"24 bits, after a gap", With([](Bmp& b) { b.gap = 6; })},
      {"32 bits", With([](Bmp& b) { b.depth = 32; })},
      {"32 bits, top-down", With([](Bmp& b) {
         b.depth = 32;
         b.height = -3;
       })},
      {"16 bits", With([](Bmp& b) { b.depth = 16; })},
      {"8 bits", With([](Bmp& b) { b.depth = 8; })},
      {"8 bits, few colours", With([](Bmp& b) {
         b.depth = 8;
         b.colours = 9;
       })},
      {"4 bits", With([](Bmp& b) {
         b.depth = 4;
         b.width = 9;
       })},
      {"1 bit", With([](Bmp& b) {
         b.depth = 1;
         b.width = 19;
       })},
      {"OS/2, 24 bits", With([](Bmp& b) { b.header = 12; })},
      {"OS/2, 8 bits", With([](Bmp& b) {
         b.header = 12;
         b.depth = 8;
       })},
      {"masks 565", With([](Bmp& b) {
         b.depth = 16;
         b.compression = 3;
         b.masks[0] = 0xF800, b.masks[1] = 0x7E0, b.masks[2] = 0x1F;
       })},
      {"masks of 4 bits with alpha", With([](Bmp& b) {
         b.header = 108;
         b.depth = 16;
         b.compression = 3;
         b.masks[0] = 0xF00, b.masks[1] = 0xF0, b.masks[2] = 0xF,
         b.masks[3] = 0xF000;
       })},
      {"masks of 8 bits with alpha", With([](Bmp& b) {
         b.header = 124;
         b.depth = 32;
         b.compression = 3;
         b.masks[0] = 0xFF0000, b.masks[1] = 0xFF00, b.masks[2] = 0xFF,
         b.masks[3] = 0xFF000000;
       })},
      {"masks of 10 bits", With([](Bmp& b) {
         b.header = 52;
         b.depth = 32;
         b.compression = 3;
         b.masks[0] = 0x3FF00000, b.masks[1] = 0xFFC00, b.masks[2] = 0x3FF;
       })},
      {"masks of 1, 2 and 3 bits, apart", With([](Bmp& b) {
         b.header = 56;
         b.depth = 32;
         b.compression = 3;
         b.masks[0] = 0x80000001, b.masks[1] = 0x00810010, b.masks[2] = 0x7,
         b.masks[3] = 0x40000000;
       })},
      {"masks after a short header", With([](Bmp& b) {
         b.depth = 32;
         b.compression = 3;
         b.masks[0] = 0xFF, b.masks[1] = 0xFF00, b.masks[2] = 0xFF0000;
       })},
      {"no masks", With([](Bmp& b) {
         b.depth = 32;
         b.compression = 3;
       })},
      {"no masks, 16 bits", With([](Bmp& b) {
         b.depth = 16;
         b.compression = 3;
       })},
      {"masks for 24 bits", With([](Bmp& b) { b.compression = 3; })},
      {"2 bits", With([](Bmp& b) { b.depth = 2; })},
      {"12 bits", With([](Bmp& b) { b.depth = 12; })},
      {"a palette for 32 bits", With([](Bmp& b) {
         b.depth = 32;
         b.colours = 1;
       })},
      {"too many colours", With([](Bmp& b) {
         b.depth = 4;
         b.colours = 17;
       })},
      {"compressed as JPEG", With([](Bmp& b) { b.compression = 4; })},
      {"top-down run lengths", With([](Bmp& b) {
         b.depth = 8;
         b.compression = 1;
         b.height = -5;
       })},
  };
  test::TempDir folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Make(c.bmp, 3);
    bool made = false;
    const Outcome loader = ByTheLoader(file, made);
    ASSERT_TRUE(made);
    EXPECT_EQ(ByTheDecoder(folder, file), loader);
  }
}

// Rows after a gap the loader did not honour (it read a palette's rows from
// nowhere, and masked rows from just after the masks) are read from where
// the header says: the picture is the one without the gap.
TEST(BmpDecoding, RowsAfterAGapAreReadWhereTheHeaderSays) {
  const Bmp cases[] = {
      With([](Bmp& b) { b.depth = 8; }),
      With([](Bmp& b) {
        b.depth = 1;
        b.header = 12;
      }),
      With([](Bmp& b) {
        b.depth = 16;
        b.compression = 3;
        b.masks[0] = 0xF800, b.masks[1] = 0x7E0, b.masks[2] = 0x1F;
      }),
      With([](Bmp& b) {
        b.header = 124;
        b.depth = 32;
        b.compression = 3;
        b.masks[0] = 0xFF0000, b.masks[1] = 0xFF00, b.masks[2] = 0xFF,
        b.masks[3] = 0xFF000000;
      }),
  };
  test::TempDir folder;
  for (Bmp bmp : cases) {
    SCOPED_TRACE(std::to_string(bmp.depth) + " bits");
    const Bytes plain = Make(bmp, 4);
    bmp.gap = 10;
    Bytes gapped = Make(bmp, 4);
    // The same headers, palette and rows, the gap between them.
    const uint32_t rows = plain[10] | plain[11] << 8;
    gapped.erase(gapped.begin() + rows, gapped.begin() + rows + 10);
    gapped.insert(gapped.begin() + rows, 10, 0xA5);
    ASSERT_TRUE(std::equal(plain.begin() + rows, plain.end(),
                           gapped.begin() + rows + 10));
    bool made = false;
    const Outcome want = ByTheLoader(plain, made);
    ASSERT_TRUE(made);
    EXPECT_EQ(ByTheDecoder(folder, gapped), want);
  }
}

TEST(BmpDecoding, WhatTheFileDoesNotHoldIsRefused) {
  test::TempDir folder;
  // A palette of all 256 colours runs past the end; masks after the header
  // put the rows past it.
  Bytes palette = Make(With([](Bmp& b) {
                         b.depth = 8;
                         b.colours = 2;
                       }),
                       1);
  test::SetLe32(palette, 46, 0);
  Bytes masks = Make(With([](Bmp& b) {
                       b.depth = 16;
                       b.compression = 3;
                       b.masks[0] = 0xF800, b.masks[1] = 0x7E0,
                       b.masks[2] = 0x1F;
                     }),
                     2);
  test::SetLe32(masks, 10, 54);
  masks.resize(masks.size() - 12);
  for (const Bytes& file : {palette, masks})
    EXPECT_EQ(ByTheDecoder(folder, file).failure, 481);
}

// Whether the rows of a file with colour masks start where the header says,
// as the loader takes them to: just after the masks.
bool MasksAsTheHeaderSays(const Bytes& file) {
  const uint32_t header = file[14] | file[15] << 8;
  if (header == 12 || (file[30] | file[31] << 8) != 3) return true;
  const uint32_t rows = 14 + header + (header == 40 || header == 64 ? 12 : 0);
  return (file[10] | file[11] << 8 | file[12] << 16 |
          static_cast<uint32_t>(file[13]) << 24) <= rows;
}

// Headers and masks changed at random: where the loader makes every row,
// the decoder makes the same; where it refuses, so does the decoder.
TEST(BmpDecoding, DamagedHeadersAsTheLoaderTakesThem) {
  const Bytes wholes[] = {
      Make(With([](Bmp& b) {
             b.header = 56;
             b.depth = 32;
             b.compression = 3;
             b.masks[0] = 0xFF0000, b.masks[1] = 0xFF00, b.masks[2] = 0xFF,
             b.masks[3] = 0xFF000000;
           }),
           5),
      Make(With([](Bmp& b) {
             b.depth = 4;
             b.width = 11;
           }),
           6),
      Make(With([](Bmp& b) {
             b.depth = 16;
             b.header = 108;
             b.compression = 3;
           }),
           7),
  };
  test::TempDir folder;
  uint32_t state = 99;
  int compared = 0, refused = 0;
  for (const Bytes& whole : wholes)
    for (int i = 0; i < 300; ++i) {
      Bytes file = whole;
      for (uint32_t n = 1 + Random(state) % 3; n > 0; --n) {
        // Mostly the header and masks, the width and height whole bytes.
        const size_t at = Random(state) % 4 == 0
                              ? 10 + Random(state) % (file.size() - 10)
                              : 14 + Random(state) % 56;
        file[at] = static_cast<uint8_t>(Random(state) % 2 ? Random(state)
                                                          : Random(state) % 5);
      }
      SCOPED_TRACE("damaged file " + std::to_string(i));
      bool made = false;
      const Outcome loader = ByTheLoader(file, made);
      const Outcome decoder = ByTheDecoder(folder, file);
      if (loader.failure != 0) {
        ++refused;
        ASSERT_EQ(decoder, loader);
      } else if (made && MasksAsTheHeaderSays(file)) {
        ++compared;
        ASSERT_EQ(decoder, loader);
      }
    }
  EXPECT_GT(compared, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace tapestrel
