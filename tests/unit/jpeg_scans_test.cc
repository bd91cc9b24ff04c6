// The scan walker, which stands in for a decoder's own report of missing
// data where the decoder gives none (WIC), says what libjpeg says: whole
// files pass, a file cut inside any of its scans does not.
#include "runtime/pictures/jpeg_scans.h"

#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/failure/failure.h"
#include "runtime/pictures/picture_format.h"
#include "runtime/pictures/picture_jpeg_linux.h"
#include "support/child_process.h"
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
};

void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name; }

Bytes Encode(const Encoding& e, int width, int height) {
  const test::Pixels pixels = test::Pattern(width, height);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = e.components;
  cinfo.in_color_space = e.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  cinfo.comp_info[0].h_samp_factor = e.h_sampling;
  cinfo.comp_info[0].v_samp_factor = e.components == 1 ? 1 : 2;
  cinfo.restart_in_rows = e.restart_rows;
  if (e.progressive) jpeg_simple_progression(&cinfo);
  jpeg_scan_info scans[3];
  if (e.scan_per_component) {
    for (int i = 0; i < 3; ++i) scans[i] = {1, {i}, 0, 63, 0, 0};
    cinfo.scan_info = scans;
    cinfo.num_scans = 3;
  }
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < width; ++x) {
      const uint32_t c = pixels.at(x, static_cast<int>(cinfo.next_scanline));
      if (e.components == 1) {
        row[x] = static_cast<uint8_t>(c);
      } else {
        row[3 * x] = static_cast<uint8_t>(c >> 16);
        row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(c);
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes bytes(out, out + size);
  free(out);
  return bytes;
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
int LibjpegSays(const Bytes& b) {
  return test::FailureNumberOf([&] {
    auto* held = new FileBytes{AllocateBytes(b.size()), b.size()};
    std::copy(b.begin(), b.end(), held->data.get());
    const SharedFile file(held);
    test::ReadEveryRow(*DecodeJpeg(file, file->data.get(), file->size));
  });
}

class JpegScans : public ::testing::TestWithParam<Encoding> {};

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
