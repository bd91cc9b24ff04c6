// The GIF decoder: LZW codes as encoders write them, fed and asked for in
// any pieces; and the first frame as GdkPixbuf's loader drew it (which
// decoded GIFs before), over files whole, damaged and oddly laid out, with
// its verdicts.
#include "runtime/pictures/decoders/gif_lzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
// Damaged files of each layout, at random.
constexpr int kDamaged = 400;

uint32_t Random(uint32_t& state) {
  state = state * 1103515245 + 12345;
  return state >> 8;
}

// LZW codes least significant bit first, the table grown to 12-bit codes;
// once full, cleared, or (`defer`) kept as it is, which decoders must take.
Bytes Lzw(const std::vector<uint8_t>& indices, int min_size, bool defer) {
  const uint32_t clear = 1u << min_size, end = clear + 1;
  Bytes out;
  uint64_t acc = 0;
  int bits = 0, size = min_size + 1;
  auto put = [&](uint32_t code) {
    acc |= uint64_t{code} << bits;
    for (bits += size; bits >= 8; bits -= 8, acc >>= 8)
      out.push_back(static_cast<uint8_t>(acc));
  };
  std::map<uint32_t, uint32_t> table;  // prefix << 8 | index: code
  uint32_t next = end + 1;
  put(clear);
  int prefix = -1;
  for (uint8_t i : indices) {
    if (prefix < 0) {
      prefix = i;
      continue;
    }
    const uint32_t key = static_cast<uint32_t>(prefix) << 8 | i;
    if (auto it = table.find(key); it != table.end()) {
      prefix = static_cast<int>(it->second);
      continue;
    }
    put(static_cast<uint32_t>(prefix));
    if (next < 4096) {
      table[key] = next++;
      if (next > (1u << size) && size < 12) ++size;
    } else if (!defer) {
      put(clear);
      table.clear();
      next = end + 1;
      size = min_size + 1;
    }
    prefix = i;
  }
  if (prefix >= 0) put(static_cast<uint32_t>(prefix));
  put(end);
  if (bits > 0) out.push_back(static_cast<uint8_t>(acc));
  return out;
}

// Indices of `colours` values in runs, so that strings grow long and the
// table fills, or at random, so that it fills fast.
std::vector<uint8_t> Indices(size_t count, uint32_t colours, bool runs,
                             uint32_t seed) {
  std::vector<uint8_t> v;
  uint32_t state = seed;
  while (v.size() < count) {
    const auto i = static_cast<uint8_t>(Random(state) % colours);
    const size_t run = runs ? 1 + Random(state) % 40 : 1;
    v.insert(v.end(), std::min(run, count - v.size()), i);
  }
  return v;
}

// The indices decoded from `codes` fed `in_piece` bytes at a time and
// asked for `out_piece` at a time.
std::vector<uint8_t> Decoded(const Bytes& codes, int min_size, size_t in_piece,
                             size_t out_piece, size_t most) {
  GifLzw lzw(min_size);
  std::vector<uint8_t> out;
  std::vector<uint8_t> piece(out_piece);
  size_t fed = 0;
  const uint8_t* in = codes.data();
  const uint8_t* end = in;
  while (out.size() < most && !lzw.ended()) {
    const size_t got = lzw.Decode(in, end, piece.data(),
                                  std::min(out_piece, most - out.size()));
    out.insert(out.end(), piece.begin(), piece.begin() + got);
    if (in == end) {
      if (fed == codes.size()) break;
      fed = std::min(codes.size(), fed + in_piece);
      end = codes.data() + fed;
    }
  }
  return out;
}

TEST(GifLzw, DecodesWhatEncodersWriteInAnyPieces) {
  uint32_t seed = 0;
  for (int min_size : {2, 3, 5, 8})
    for (bool runs : {false, true})
      for (bool defer : {false, true}) {
        const uint32_t colours = 1u << min_size;
        const std::vector<uint8_t> indices =
            Indices(30000, colours, runs, ++seed);
        const Bytes codes = Lzw(indices, min_size, defer);
        for (const auto& [in, out] : std::vector<std::pair<size_t, size_t>>{
                 {1, 1}, {7, 13}, {255, 4096}, {codes.size(), 100000}}) {
          SCOPED_TRACE("code size " + std::to_string(min_size) +
                       (runs ? ", runs" : ", noise") +
                       (defer ? ", full table kept" : ", cleared") +
                       ", pieces of " + std::to_string(in) + " in, " +
                       std::to_string(out) + " out");
          EXPECT_EQ(Decoded(codes, min_size, in, out, indices.size()), indices);
        }
      }
}

// The end code, a code the table does not hold and the end of the data all
// end the indices; bytes after them are never read as codes.
TEST(GifLzw, DamagedCodesEndTheIndices) {
  const std::vector<uint8_t> indices = Indices(5000, 16, true, 7);
  const Bytes codes = Lzw(indices, 4, false);
  // Cut short: a prefix of the indices, whatever follows never comes.
  const Bytes cut(codes.begin(), codes.begin() + codes.size() / 3);
  const std::vector<uint8_t> some = Decoded(cut, 4, 5, 64, indices.size());
  EXPECT_LT(some.size(), indices.size());
  EXPECT_TRUE(std::equal(some.begin(), some.end(), indices.begin()));
  // The first code after the clear code (16) names an entry not yet made:
  // 18, one past the end code.
  const Bytes beyond = {16 | (18 & 7) << 5, 18 >> 3};
  GifLzw lzw(4);
  const uint8_t* in = beyond.data();
  uint8_t out[8];
  EXPECT_EQ(lzw.Decode(in, beyond.data() + beyond.size(), out, 8), 0u);
  EXPECT_TRUE(lzw.ended());
}

// ---- The frame as the loader drew it ----------------------------------------

struct GifFile {
  int32_t screen_w = 9, screen_h = 7;
  bool global = true;
  int table_bits = 4;  // entries: 1 << table_bits
  bool local = false;
  int32_t left = 0, top = 0, w = 9, h = 7;
  bool interlaced = false;
  int min_size = 4;
  bool defer = false;
  Bytes before;  // blocks before the frame's descriptor
  // Changes to the frame's codes, then to the whole file.
  size_t cut_codes = 0;
  bool transparent = false;  // a graphic control naming index 1
};

Bytes Make(const GifFile& g, uint32_t seed) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  test::PutLe16(out, static_cast<uint32_t>(g.screen_w));
  test::PutLe16(out, static_cast<uint32_t>(g.screen_h));
  out.push_back(static_cast<uint8_t>(g.global ? 0x80 | (g.table_bits - 1) : 0));
  out.insert(out.end(), {0, 0});
  uint32_t state = seed;
  auto table = [&] {
    for (int i = 0; i < 3 << g.table_bits; ++i)
      out.push_back(static_cast<uint8_t>(Random(state)));
  };
  if (g.global) table();
  out.insert(out.end(), g.before.begin(), g.before.end());
  if (g.transparent) out.insert(out.end(), {0x21, 0xF9, 4, 1, 0, 0, 1, 0});
  out.push_back(0x2C);
  for (int32_t v : {g.left, g.top, g.w, g.h})
    test::PutLe16(out, static_cast<uint32_t>(v));
  out.push_back(static_cast<uint8_t>((g.local ? 0x80 | (g.table_bits - 1) : 0) |
                                     (g.interlaced ? 0x40 : 0)));
  if (g.local) table();
  out.push_back(static_cast<uint8_t>(g.min_size));
  // Indices up to one beyond the table, in runs.
  Bytes codes = Lzw(
      Indices(static_cast<size_t>(g.w) * g.h,
              std::min(1u << g.min_size, (1u << g.table_bits) + 1), true, seed),
      std::min(g.min_size, 11), g.defer);
  codes.resize(codes.size() - std::min(codes.size(), g.cut_codes));
  for (size_t at = 0; at < codes.size(); at += 255) {
    const size_t n = std::min<size_t>(255, codes.size() - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), codes.begin() + static_cast<long>(at),
               codes.begin() + static_cast<long>(at + n));
  }
  out.push_back(0);
  out.push_back(0x3B);
  return out;
}

using test::Outcome;

Outcome ByTheLoader(const Bytes& bytes) {
  return test::ByTheLoader(bytes, "gif", kBackground);
}
Outcome ByTheDecoder(const test::TempDir& folder, const Bytes& bytes) {
  return test::ByTheDecoder(folder, "p.gif", bytes, kBackground);
}

GifFile With(void (*change)(GifFile&)) {
  GifFile g;
  change(g);
  return g;
}

// Files whole and damaged, in every layout the loader knows; each is
// decoded as the loader decoded it, or refused as it refused it.
TEST(GifDecoding, DrawsAndRefusesWhatTheLoaderDid) {
  const struct {
    const char* name;
    GifFile gif;
  } cases[] = {
      {"whole", {}},
      {"one pixel",
       With([](GifFile& g) { g.screen_w = g.screen_h = g.w = g.h = 1; })},
      {"interlaced", With([](GifFile& g) {
         g.h = g.screen_h = 19;
         g.interlaced = true;
       })},
      {"interlaced, cut short", With([](GifFile& g) {
         g.h = g.screen_h = 19;
         g.interlaced = true;
         g.cut_codes = 20;
       })},
      {"interlaced on a shorter screen", With([](GifFile& g) {
         g.h = 19;
         g.screen_h = 10;
         g.interlaced = true;
       })},
      {"a local table", With([](GifFile& g) {
         g.global = false;
         g.local = true;
       })},
      {"both tables", With([](GifFile& g) { g.local = true; })},
      {"no table", With([](GifFile& g) { g.global = false; })},
      {"transparent", With([](GifFile& g) { g.transparent = true; })},
      {"inset", With([](GifFile& g) {
         g.left = 3;
         g.top = 2;
         g.screen_w = 14;
         g.screen_h = 11;
       })},
      {"beyond the screen", With([](GifFile& g) {
         g.left = 5;
         g.top = 4;
       })},
      {"off the screen", With([](GifFile& g) {
         g.left = 9;
         g.top = 1;
       })},
      {"cut short", With([](GifFile& g) { g.cut_codes = 12; })},
      {"no codes", With([](GifFile& g) { g.cut_codes = 1000; })},
      {"a large table kept full", With([](GifFile& g) {
         g.w = g.screen_w = 300;
         g.h = g.screen_h = 90;
         g.table_bits = 8;
         g.min_size = 8;
         g.defer = true;
       })},
      {"codes wider than the table", With([](GifFile& g) { g.min_size = 7; })},
      {"the widest codes", With([](GifFile& g) { g.min_size = 11; })},
      {"codes too wide", With([](GifFile& g) { g.min_size = 12; })},
      {"codes of one bit", With([](GifFile& g) { g.min_size = 1; })},
      {"codes of none", With([](GifFile& g) { g.min_size = 0; })},
      // The loader takes a graphic control's first block, however short,
      // for its header, and an empty one as a block of none bytes.
      {"a short graphic control", With([](GifFile& g) {
         g.before = {0x21, 0xFE, 4, 1, 2, 3, 4, 0, 0x21, 0xF9, 1, 1, 0};
       })},
      {"an empty graphic control", With([](GifFile& g) {
         g.before = {0x21, 0xF9, 0, 0x21, 0xFE, 0x1F};
         g.before.insert(g.before.end(), 31, 'x');
         g.before.push_back(0);
       })},
      {"an empty application block", With([](GifFile& g) {
         g.before = {0x21, 0xFF, 0, 0x21, 0xFE, 2, 'a', 'b', 0};
       })},
      {"a looping application block", With([](GifFile& g) {
         g.before = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                     'E',  '2',  '.', '0', 3,   1,   0,   0,   0};
       })},
  };
  test::TempDir folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Make(c.gif, 11);
    EXPECT_EQ(ByTheDecoder(folder, file), ByTheLoader(file));
  }
  // And files damaged at random: a few bytes changed, put in or taken out
  // anywhere after the screen's header, of files of each layout.
  const Bytes wholes[] = {
      Make(With([](GifFile& g) {
             g.w = g.screen_w = 23;
             g.h = g.screen_h = 17;
             g.transparent = true;
             g.before = {0x21, 0xFE, 3, 'a', 'b', 'c', 0};
           }),
           5),
      Make(With([](GifFile& g) {
             g.global = false;
             g.local = true;
             g.interlaced = true;
             g.left = 2;
             g.h = 13;
             g.before = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                         'E',  '2',  '.', '0', 3,   1,   0,   0,   0};
           }),
           6),
  };
  uint32_t state = 2024;
  int refused = 0, runs = 0;
  for (const Bytes& whole : wholes)
    for (int i = 0; i < kDamaged; ++i, ++runs) {
      Bytes file = whole;
      for (uint32_t n = 1 + Random(state) % 3; n > 0; --n) {
        const auto at =
            static_cast<long>(13 + Random(state) % (file.size() - 13));
        const auto byte = static_cast<uint8_t>(Random(state));
        switch (Random(state) % 4) {
          case 0:
            file.insert(file.begin() + at, byte);
            break;
          case 1:
            file.erase(file.begin() + at);
            break;
          default:
            file[static_cast<size_t>(at)] = byte;
        }
      }
      SCOPED_TRACE("damaged file " + std::to_string(runs));
      const Outcome loader = ByTheLoader(file);
      refused += loader.failure != 0;
      ASSERT_EQ(ByTheDecoder(folder, file), loader);
    }
  // Some damage is refused; much still decodes.
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, runs);
}

}  // namespace
}  // namespace tapestrel
