// The scan walker, which stands in for a decoder's own report of missing
// data where the decoder gives none (WIC), says what libjpeg says: whole
// files pass, a file cut inside any of its scans does not.
#include "runtime/pictures/formats/jpeg_scans.h"

#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/failure/failure.h"
#include "runtime/pictures/decoders/picture_file_linux.h"
#include "runtime/pictures/decoders/picture_jpeg_linux.h"
#include "runtime/pictures/formats/picture_format.h"
#include "support/child_process.h"
#include "support/hostile_pictures.h"
#include "support/loader_outcome.h"
#include "support/picture_files.h"

namespace tapestrel {
namespace {

using Bytes = std::vector<uint8_t>;

struct Encoding {
  const char* name;
  int components;  // 1 grey, 3 colour
  int h_sampling;  // of the first component
  bool progressive;
  int restart_rows;
  bool scan_per_component = false;  // sequential, one scan for each
  bool arithmetic = false;
};

void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name; }

Bytes Encode(const Encoding& e, int width, int height) {
  return test::JpegByLibjpeg(test::Pattern(width, height),
                             {.components = e.components,
                              .h_sampling = e.h_sampling,
                              .v_sampling = e.components == 1 ? 1 : 2,
                              .progressive = e.progressive,
                              .scan_per_component = e.scan_per_component,
                              .arithmetic = e.arithmetic,
                              .restart_rows = e.restart_rows});
}

// Where each scan's coded data starts and ends.
std::vector<std::pair<size_t, size_t>> Scans(const Bytes& b) {
  std::vector<std::pair<size_t, size_t>> scans;
  for (size_t at = 2; at + 4 <= b.size();) {
    const uint8_t marker = b[at + 1];
    if (marker == 0xD9) break;
    at += 2 + (b[at + 2] << 8 | b[at + 3]);
    if (marker != 0xDA) continue;
    const size_t start = at;
    while (!(b[at] == 0xFF && b[at + 1] != 0 &&
             (b[at + 1] < 0xD0 || b[at + 1] > 0xD7)))
      ++at;
    scans.push_back({start, at});
  }
  return scans;
}

int WalkerSays(const Bytes& b) {
  return test::FailureNumberOf([&] { WalkJpegScans(b.data(), b.size()); });
}
// The walk over the file itself, as beside the decoder: a window at a
// time, each read of the file giving 4 KiB at most.
int WalkerReadingSays(const Bytes& b) {
  const test::Pieces file(b, 4096);
  return test::FailureNumberOf([&] { WalkJpegScans(file, 0, b.size()); });
}
int LibjpegSays(const Bytes& b) {
  return test::FailureNumberOf([&] {
    FileBytes held{AllocateBytes(b.size()), b.size()};
    std::copy(b.begin(), b.end(), held.data.get());
    test::ReadEveryRow(*DecodeJpeg(std::make_shared<HeldBytes>(std::move(held)),
                                   0, b.size(), 0));
  });
}

struct WarningCatcher {
  jpeg_error_mgr err;
  std::jmp_buf escape;
  bool extraneous = false;
};

// Whether libjpeg, decoding the whole file, warns of bytes left over
// between a scan's last block and the next marker.
bool LibjpegFindsExtraneousBytes(const Bytes& b) {
  jpeg_decompress_struct cinfo;
  WarningCatcher catcher;
  cinfo.err = jpeg_std_error(&catcher.err);
  cinfo.client_data = &catcher;
  catcher.err.error_exit = [](j_common_ptr c) {
    std::longjmp(static_cast<WarningCatcher*>(c->client_data)->escape, 1);
  };
  catcher.err.emit_message = [](j_common_ptr c, int level) {
    if (level < 0 && c->err->msg_code == JWRN_EXTRANEOUS_DATA)
      static_cast<WarningCatcher*>(c->client_data)->extraneous = true;
  };
  jpeg_create_decompress(&cinfo);
  if (setjmp(catcher.escape) == 0) {
    jpeg_mem_src(&cinfo, b.data(), static_cast<unsigned long>(b.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    std::vector<uint8_t> row(cinfo.output_width * cinfo.output_components);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height)
      jpeg_read_scanlines(&cinfo, rows, 1);
    jpeg_finish_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  return catcher.extraneous;
}

class JpegScans : public ::testing::TestWithParam<Encoding> {};

// One byte of a scan changed can make its codes end before its bytes do:
// libjpeg then warns and shows what it decoded; the walk refuses it.
TEST_P(JpegScans, ABytePastTheLastBlockIsRefused) {
  const Bytes whole = Encode(GetParam(), 61, 43);
  int extraneous = 0;
  for (const auto& [start, end] : Scans(whole))
    for (size_t at = start; at < end; ++at) {
      if (whole[at] == 0xFF || (at > 0 && whole[at - 1] == 0xFF)) continue;
      for (uint8_t bit : {0x01, 0x10, 0x80}) {
        Bytes changed = whole;
        changed[at] ^= bit;
        if (changed[at] == 0xFF || !LibjpegFindsExtraneousBytes(changed))
          continue;
        ++extraneous;
        ASSERT_EQ(WalkerSays(changed), 481) << "byte " << at << " ^ " << +bit;
      }
    }
  // The property was put to the test.
  EXPECT_GT(extraneous, 0);
}

TEST_P(JpegScans, WholeFilesPassAndFilesCutInAScanAreRefused) {
  // Sizes that leave part-filled blocks and units at the edges.
  const Bytes whole = Encode(GetParam(), 61, 43);
  EXPECT_EQ(WalkerSays(whole), 0);
  EXPECT_EQ(LibjpegSays(whole), 0);
  const auto scans = Scans(whole);
  ASSERT_GE(scans.size(), GetParam().progressive ? 6u : 1u);
  for (size_t i = 0; i < scans.size(); ++i) {
    for (int quarter = 1; quarter <= 3; ++quarter) {
      const auto [start, end] = scans[i];
      Bytes cut(whole.begin(),
                whole.begin() +
                    static_cast<long>(start + (end - start) * quarter / 4));
      cut.insert(cut.end(), {0xFF, 0xD9});
      SCOPED_TRACE("scan " + std::to_string(i) + ", " +
                   std::to_string(quarter) + "/4");
      EXPECT_EQ(WalkerSays(cut), 481);
      EXPECT_EQ(LibjpegSays(cut), 481);
    }
  }
}

// The walker reads ahead of need: whatever byte a cut falls on, in any scan,
// and however that lands against restart markers and stuffed bytes, the
// bits it took away are missed.
TEST_P(JpegScans, ACutAtAnyByteOfAScanIsRefused) {
  const Bytes whole = Encode(GetParam(), 61, 43);
  for (const auto& [start, end] : Scans(whole))
    for (size_t at = start; at < end; ++at) {
      Bytes cut(whole.begin(), whole.begin() + static_cast<long>(at));
      cut.insert(cut.end(), {0xFF, 0xD9});
      ASSERT_EQ(WalkerSays(cut), 481) << "cut at byte " << at;
    }
}

// Read from the file a window at a time, the walk says what it says in
// memory: over a file of several windows, whole, cut or changed in each
// scan, the damage falling anywhere against the windows.
TEST_P(JpegScans, FromTheFileItSaysWhatItSaysInMemory) {
  const Bytes whole = Encode(GetParam(), 1100, 900);
  ASSERT_GT(whole.size(), size_t{600} << 10);
  EXPECT_EQ(WalkerReadingSays(whole), 0);
  uint32_t state = 5;
  for (const auto& [start, end] : Scans(whole)) {
    state = state * 1103515245 + 12345;
    const size_t at = start + (state >> 8) % (end - start);
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(at));
    cut.insert(cut.end(), {0xFF, 0xD9});
    Bytes changed = whole;
    changed[at] ^= 0x24;
    for (const Bytes* b : {&cut, &changed})
      ASSERT_EQ(WalkerReadingSays(*b), WalkerSays(*b)) << "at byte " << at;
  }
}

// The scans of a picture are walked together, a row of blocks at a time,
// and the segments after each scan's data read on from where its walk
// ends: after the restart markers its data holds, any others are passed
// over, whatever follows them is a segment.
TEST(JpegScans, WhatFollowsAScansDataIsReadWhereItsWalkEnds) {
  const Bytes restarts = Encode({"Colour444Restarts", 3, 1, false, 1}, 61, 43);
  const Bytes progressive =
      Encode({"ProgressiveColour420", 3, 2, true, 0}, 61, 43);
  auto before_end = [](Bytes b, const Bytes& more) {
    b.insert(b.end() - 2, more.begin(), more.end());
    return b;
  };
  // After the data of the progressive picture's second scan.
  auto after_second = [&](const Bytes& more) {
    Bytes b = progressive;
    const size_t end = Scans(b)[1].second;
    b.insert(b.begin() + static_cast<long>(end), more.begin(), more.end());
    return b;
  };
  const struct {
    const char* name;
    Bytes file;
    int says;
  } cases[] = {
      {"a restart marker before the end", before_end(restarts, {0xFF, 0xD3}),
       0},
      {"two, and fill bytes",
       before_end(restarts, {0xFF, 0xD3, 0xFF, 0xFF, 0xD4}), 0},
      {"bytes after it", before_end(restarts, {0xFF, 0xD3, 0x12, 0x34, 0x56}),
       481},
      {"a restart marker between scans", after_second({0xFF, 0xD0}), 0},
      {"bytes after it", after_second({0xFF, 0xD0, 0x12, 0x34}), 481},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WalkerSays(c.file), c.says);
    EXPECT_EQ(WalkerReadingSays(c.file), c.says);
  }
}

// A colour picture whose last component has no scan: libjpeg leaves that
// component flat and says nothing; the structure check refuses it.
TEST(JpegScans, AComponentWithoutAScanIsRefusedAhead) {
  Bytes b = Encode({"Scans", 3, 1, false, 0, true}, 16, 16);
  const auto scans = Scans(b);
  ASSERT_EQ(scans.size(), 3u);
  // From the last start-of-scan marker to the end of its data.
  size_t sos = scans[2].first - 2;
  while (!(b[sos] == 0xFF && b[sos + 1] == 0xDA)) --sos;
  b.erase(b.begin() + static_cast<long>(sos),
          b.begin() + static_cast<long>(scans[2].second));
  EXPECT_EQ(LibjpegSays(b), 0);
  EXPECT_EQ(WalkerSays(b), 0);
  EXPECT_EQ(test::FailureNumberOf([&] { VetPicture(b.data(), b.size()); }),
            481);
}

// Arithmetic coding lets the decoder read zeros past the data's end, so a
// cut in its last bytes cannot be told; libjpeg takes any cut. A cut in the
// rest of a scan leaves decisions that only data could carry.
class ArithmeticScans : public ::testing::TestWithParam<Encoding> {};

TEST_P(ArithmeticScans, WholeFilesPassAndCutsAreRefusedButInTheirLastBytes) {
  const Bytes whole = Encode(GetParam(), 61, 43);
  EXPECT_EQ(WalkerSays(whole), 0);
  EXPECT_EQ(LibjpegSays(whole), 0);
  size_t cuts = 0, refused = 0;
  for (const auto& [start, end] : Scans(whole))
    for (size_t at = start; at < end; ++at) {
      Bytes cut(whole.begin(), whole.begin() + static_cast<long>(at));
      cut.insert(cut.end(), {0xFF, 0xD9});
      const bool is_refused = WalkerSays(cut) == 481;
      ++cuts;
      refused += is_refused;
      // Where libjpeg, without a restart marker to miss, takes it.
      const size_t quarter = (end - start) / 4;
      if (end - start >= 100 &&
          (at == start + quarter || at == start + 2 * quarter)) {
        EXPECT_TRUE(is_refused) << "cut at byte " << at;
      }
    }
  EXPECT_GE(refused * 10, cuts * 9) << refused << " of " << cuts;
}

// Each restart interval ends its data afresh: whole files of any size
// pass, however their last bytes fall.
TEST_P(ArithmeticScans, WholeFilesOfEverySizePass) {
  for (int width : {1, 7, 8, 9, 16, 17, 33, 61})
    for (int height : {1, 8, 13, 43}) {
      const Bytes whole = Encode(GetParam(), width, height);
      ASSERT_EQ(LibjpegSays(whole), 0);
      EXPECT_EQ(WalkerSays(whole), 0) << width << " x " << height;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, ArithmeticScans,
    ::testing::Values(
        Encoding{"Grey", 1, 1, false, 0, false, true},
        Encoding{"Colour420", 3, 2, false, 0, false, true},
        Encoding{"Colour444Restarts", 3, 1, false, 1, false, true},
        Encoding{"ProgressiveGrey", 1, 1, true, 0, false, true},
        Encoding{"ProgressiveColour420", 3, 2, true, 0, false, true},
        Encoding{"ProgressiveRestarts", 3, 2, true, 2, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Encodings, JpegScans,
    ::testing::Values(Encoding{"Grey", 1, 1, false, 0},
                      Encoding{"Colour420", 3, 2, false, 0},
                      Encoding{"Colour444Restarts", 3, 1, false, 1},
                      Encoding{"ScanPerComponent420", 3, 2, false, 0, true},
                      Encoding{"ProgressiveGrey", 1, 1, true, 0},
                      Encoding{"ProgressiveColour420", 3, 2, true, 0},
                      Encoding{"ProgressiveRestarts", 3, 2, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tapestrel
