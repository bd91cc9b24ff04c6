#include "runtime/pictures/decoders/picture.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/failure/failure.h"
#include "support/bytes.h"
#include "support/child_process.h"
#include "support/constants.h"
#include "support/hostile_pictures.h"
#include "support/picture_files.h"
#include "support/temp_dir.h"

namespace tapestrel {
namespace {

using test::Encode;
using test::Extension;
using test::FailureNumberOf;
using test::KeptBy;
using test::Over;
using test::PictureKind;
using test::Pixels;
using test::PngChunk;
using test::PutBe32;
using test::SetLe16;
using test::SetLe32;
using test::TempDir;
using test::WriteBytes;

constexpr uint32_t kBackground = 0x3C6E9F;

using test::Number;

// Every pixel of the picture as drawn over `background`, 0x00RRGGBB.
Pixels Drawn(const Picture& picture, uint32_t background) {
  Pixels out{picture.width(), picture.height(), {}};
  std::vector<uint8_t> row(3 * static_cast<size_t>(picture.width()));
  for (int32_t y = 0; y < picture.height(); ++y) {
    picture.BlendRow(y, background, row.data(), picture.width());
    for (int32_t x = 0; x < picture.width(); ++x)
      out.argb.push_back(uint32_t{row[3 * x + 2]} << 16 |
                         uint32_t{row[3 * x + 1]} << 8 | row[3 * x]);
  }
  return out;
}

std::unique_ptr<Picture> LoadBytes(const TempDir& folder,
                                   const std::string& name,
                                   const std::vector<uint8_t>& bytes) {
  WriteBytes(folder / name, bytes);
  return LoadPicture(folder / name);
}

// What loading and then reading every row raises.
int32_t LoadFailure(const std::string& path) {
  return FailureNumberOf([&] { test::ReadEveryRow(*LoadPicture(path)); });
}

// The rows of formats.def, as the tests that hold every format walk them:
// a row without a decoder on this build fails under its own name.
std::string RowName(const ::testing::TestParamInfo<PictureFormatRow>& info) {
  return info.param.name;
}
std::vector<PictureFormatRow> RowsWhere(bool (*keeps)(const test::Kept&)) {
  std::vector<PictureFormatRow> rows;
  for (const PictureFormatRow& row : PictureFormats())
    if (keeps(KeptBy(row.id))) rows.push_back(row);
  return rows;
}

// The row's picture of `source`, as Encode writes it, loaded; null, with the
// test failed, when loading raises.
std::unique_ptr<Picture> LoadRow(const TempDir& folder,
                                 const PictureFormatRow& row,
                                 const Pixels& source) {
  std::unique_ptr<Picture> picture;
  const int32_t raised = FailureNumberOf([&] {
    picture = LoadBytes(folder, std::string("p.") + row.extension,
                        Encode(row.id, source));
  });
  EXPECT_EQ(raised, 0) << "loading a picture of the row \"" << row.name
                       << "\" raised " << raised;
  return picture;
}

class EveryFormat : public ::testing::TestWithParam<PictureFormatRow> {};

TEST_P(EveryFormat, DecodesToItsSource) {
  const PictureKind kind = GetParam().id;
  TempDir folder;
  if (KeptBy(kind).every_colour) {
    const Pixels source = test::Pattern(13, 7);  // odd width: padded rows
    auto picture = LoadRow(folder, GetParam(), source);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->width(), 13);
    ASSERT_EQ(picture->height(), 7);
    const Pixels drawn = Drawn(*picture, kBackground);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 13; ++x)
        ASSERT_EQ(drawn.at(x, y), source.at(x, y) & 0xFFFFFF)
            << "at " << x << "," << y;
    return;
  }
  // Flat blocks as large as the coding unit survive the compression nearly
  // unchanged, but for their edges, where the half-size colour is smoothed.
  constexpr uint32_t kBlocks[] = {0xFFC81E32, 0xFF1E9650, 0xFF2846DC,
                                  0xFFF0F0F0, 0xFF101010, 0xFF8C5AA0};
  Pixels source{48, 32, std::vector<uint32_t>(48 * 32)};
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 48; ++x)
      source.at(x, y) = kBlocks[y / 16 * 3 + x / 16];
  auto picture = LoadRow(folder, GetParam(), source);
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(picture->width(), 48);
  ASSERT_EQ(picture->height(), 32);
  const Pixels drawn = Drawn(*picture, kBackground);
  int worst = 0;
  auto inside = [](int32_t v) { return v % 16 >= 2 && v % 16 < 14; };
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 48; ++x) {
      if (!inside(x) || !inside(y)) continue;
      for (int shift : {16, 8, 0}) {
        const int want = (source.at(x, y) >> shift) & 0xFF;
        const int got = (drawn.at(x, y) >> shift) & 0xFF;
        worst = std::max(worst, std::abs(got - want));
      }
    }
  }
  EXPECT_LE(worst, 4);
}

INSTANTIATE_TEST_SUITE_P(Picture, EveryFormat,
                         ::testing::ValuesIn(PictureFormats()), RowName);

// A JPEG's, a usual PNG's, a GIF's and a BMP's rows are decoded as they are
// read, a ring of them ahead: read in any order, back again after they were
// let go of, or after the rest was checked, they come out the same.
TEST(Picture, RowsDecodedAsTheyAreReadComeOutTheSameInAnyOrder) {
  TempDir folder;
  // Wider and taller than the ring of rows decoded ahead holds.
  const Pixels source = test::Pattern(4000, 800);
  for (PictureKind kind : {PictureKind::kJpeg, PictureKind::kPng,
                           PictureKind::kGif, PictureKind::kBmp}) {
    SCOPED_TRACE(test::Name(kind));
    auto picture = LoadBytes(folder, std::string("p") + Extension(kind),
                             Encode(kind, source));
    const Pixels in_order = Drawn(*picture, kBackground);
    std::vector<uint8_t> row(3 * 4000);
    auto same = [&](int32_t y) {
      picture->BlendRow(y, kBackground, row.data(), 4000);
      for (int32_t x = 0; x < 4000; x += 37) {
        const uint32_t got = uint32_t{row[3 * x + 2]} << 16 |
                             uint32_t{row[3 * x + 1]} << 8 | row[3 * x];
        if (got != in_order.at(x, y)) return false;
      }
      return true;
    };
    for (int32_t y = 799; y >= 0; y -= 97) ASSERT_TRUE(same(y)) << "row " << y;
    picture->Check();
    for (int32_t y : {0, 799, 400, 3, 2, 1, 0, 798})
      ASSERT_TRUE(same(y)) << "row " << y;
  }
}

Pixels Translucent() {
  Pixels p = test::Pattern(6, 3);
  constexpr uint32_t kAlphas[] = {0, 1, 64, 127, 128, 200, 254, 255, 0};
  for (size_t i = 0; i < p.argb.size(); ++i)
    p.argb[i] = kAlphas[i % 9] << 24 | (p.argb[i] & 0xFFFFFF);
  return p;
}

class AlphaFormat : public ::testing::TestWithParam<PictureFormatRow> {};

// Straight alpha blended over the background, or, where the format only
// tells transparent from opaque, the background where it was below 128.
TEST_P(AlphaFormat, DrawsItsAlphaOverTheBackground) {
  const PictureKind kind = GetParam().id;
  TempDir folder;
  const Pixels source = Translucent();
  auto picture = LoadRow(folder, GetParam(), source);
  ASSERT_NE(picture, nullptr);
  const bool straight = KeptBy(kind).alpha == test::Kept::Alpha::kStraight;
  for (uint32_t background : {kBackground, 0xFFFFFFu, 0x000000u}) {
    const Pixels drawn = Drawn(*picture, background);
    for (int32_t y = 0; y < source.height; ++y)
      for (int32_t x = 0; x < source.width; ++x) {
        const uint32_t c = source.at(x, y);
        const uint32_t want = straight          ? Over(c, background)
                              : (c >> 24) < 128 ? background
                                                : c & 0xFFFFFF;
        ASSERT_EQ(drawn.at(x, y), want)
            << "at " << x << "," << y << " over " << std::hex << background;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Picture, AlphaFormat,
                         ::testing::ValuesIn(RowsWhere([](const test::Kept& k) {
                           return k.alpha != test::Kept::Alpha::kNone;
                         })),
                         RowName);

TEST(Picture, BlendRowWritesOnlyTheCountAsked) {
  TempDir folder;
  for (const Pixels& source : {test::Pattern(7, 2), Translucent()}) {
    auto picture =
        LoadBytes(folder, "r.png", Encode(PictureKind::kPng, source));
    std::vector<uint8_t> row(3 * 7 + 3, 0xAB);
    picture->BlendRow(1, kBackground, row.data(), 4);
    for (int32_t x = 0; x < 4; ++x)
      EXPECT_EQ(uint32_t{row[3 * x + 2]} << 16 | uint32_t{row[3 * x + 1]} << 8 |
                    row[3 * x],
                Over(source.at(x, 1), kBackground));
    for (size_t i = 12; i < row.size(); ++i) EXPECT_EQ(row[i], 0xAB) << i;
  }
}

TEST(Picture, TheContentNotTheNameTellsTheFormat) {
  TempDir folder;
  const Pixels source = test::Pattern(5, 4);
  std::vector<uint8_t> cursor = Encode(PictureKind::kIcon, source);
  cursor[2] = 2;  // the same layout typed as a cursor
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"png-named.bmp", Encode(PictureKind::kPng, source)},
      {"gif-named.jpg", Encode(PictureKind::kGif, source)},
      {"bmp-without-extension", Encode(PictureKind::kBmp, source)},
      {"arrow.cur", cursor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = LoadBytes(folder, c.name, c.bytes);
    EXPECT_EQ(
        Drawn(*picture, kBackground).argb,
        Drawn(*LoadBytes(folder, "ref.png", Encode(PictureKind::kPng, source)),
              kBackground)
            .argb);
  }
}

// A 3 x 2 run-length bitmap: a run of three, then three literal pixels.
std::vector<uint8_t> RunLengthBmp(bool with_end) {
  std::vector<uint8_t> b = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 40,
                            0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 8, 0, 1, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0,
                            0, 0, 0, 0, 0,
                            // palette: blue-green-red-reserved
                            0x30, 0x20, 0x10, 0, 0xC0, 0xB0, 0xA0, 0,
                            // bottom row: run of 3 x index 1, end of line
                            3, 1, 0, 0,
                            // top row: literal 0, 1, 0 (padded), end of line
                            0, 3, 0, 1, 0, 0, 0, 0};
  if (with_end) {
    b.push_back(0);
    b.push_back(1);
  }
  b[2] = static_cast<uint8_t>(b.size());
  return b;
}

TEST(Picture, RunLengthBitmapsDecode) {
  TempDir folder;
  auto picture = LoadBytes(folder, "rle.bmp", RunLengthBmp(true));
  const Pixels drawn = Drawn(*picture, kBackground);
  EXPECT_EQ(drawn.argb, (std::vector<uint32_t>{0x102030, 0xA0B0C0, 0x102030,
                                               0xA0B0C0, 0xA0B0C0, 0xA0B0C0}));
}

// A well-formed PNG whose header claims `width` x `height`.
std::vector<uint8_t> PngClaiming(uint32_t width, uint32_t height) {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBe32(header, width);
  PutBe32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  PngChunk(b, "IHDR", header);
  PngChunk(b, "IDAT", {0x78, 0x9C, 0x63, 0, 0, 0, 1, 0, 1});
  PngChunk(b, "IEND", {});
  return b;
}

std::vector<uint8_t> JpegClaiming(uint16_t width, uint16_t height) {
  std::vector<uint8_t> b = Encode(PictureKind::kJpeg, test::Pattern(8, 8));
  for (size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {  // baseline frame header
      b[i + 5] = static_cast<uint8_t>(height >> 8);
      b[i + 6] = static_cast<uint8_t>(height);
      b[i + 7] = static_cast<uint8_t>(width >> 8);
      b[i + 8] = static_cast<uint8_t>(width);
      return b;
    }
  }
  ADD_FAILURE() << "no frame header";
  return b;
}

std::vector<uint8_t> BmpClaiming(int32_t width, int32_t height) {
  std::vector<uint8_t> b = Encode(PictureKind::kBmp, test::Pattern(4, 4));
  SetLe32(b, 18, static_cast<uint32_t>(width));
  SetLe32(b, 22, static_cast<uint32_t>(height));
  return b;
}

std::vector<uint8_t> GifScreen(uint16_t width, uint16_t height) {
  std::vector<uint8_t> b = Encode(PictureKind::kGif, test::Pattern(4, 4));
  SetLe16(b, 6, width);
  SetLe16(b, 8, height);
  return b;
}

// A small screen holding one frame of the given size.
std::vector<uint8_t> GifFrame(uint16_t width, uint16_t height) {
  std::vector<uint8_t> b = Encode(PictureKind::kGif, test::Pattern(4, 4));
  const size_t descriptor = 13 + 768;  // after the global colour table
  EXPECT_EQ(b[descriptor], 0x2C);
  SetLe16(b, descriptor + 5, width);
  SetLe16(b, descriptor + 7, height);
  return b;
}

std::vector<uint8_t> IconClaiming(uint32_t width, uint32_t stored_height) {
  std::vector<uint8_t> b = Encode(PictureKind::kIcon, test::Pattern(4, 4));
  const uint32_t offset = b[18] | b[19] << 8 | b[20] << 16 | b[21] << 24;
  SetLe32(b, offset + 4, width);
  SetLe32(b, offset + 8, stored_height);
  return b;
}

struct BadFile {
  const char* name;
  std::vector<uint8_t> bytes;
  Err expected;
};

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t keep) {
  bytes.resize(keep);
  return bytes;
}

TEST(Picture, DamagedFilesAreInvalidAndQuiet) {
  TempDir folder;
  const Pixels source = test::Pattern(9, 5);
  std::vector<BadFile> cases;
  for (const PictureFormatRow& format : PictureFormats()) {
    const PictureKind kind = format.id;
    const std::vector<uint8_t> whole = Encode(kind, source);
    for (size_t keep : {size_t{8}, whole.size() / 2, whole.size() - 1})
      cases.push_back(
          {test::Name(kind), Cut(whole, keep), Err::kInvalidPicture});
  }
  std::vector<uint8_t> bad_crc = Encode(PictureKind::kPng, source);
  bad_crc[bad_crc.size() / 2] ^= 0x55;
  cases.push_back({"png with a damaged chunk", bad_crc, Err::kInvalidPicture});
  std::vector<uint8_t> bad_header = Encode(PictureKind::kBmp, source);
  bad_header[14] = 99;  // no such header size
  cases.push_back(
      {"bmp with an unknown header", bad_header, Err::kInvalidPicture});
  cases.push_back({"run-length bmp without its end", RunLengthBmp(false),
                   Err::kInvalidPicture});
  // The decoder complained of these on standard error.
  cases.push_back(
      {"gif screen without rows", GifScreen(4, 0), Err::kInvalidPicture});
  cases.push_back(
      {"gif frame without columns", GifFrame(0, 4), Err::kInvalidPicture});

  for (const BadFile& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.bytes.size()) +
                 " bytes");
    WriteBytes(folder / "bad", c.bytes);
    // Standard error carries the program's own reports only.
    ::testing::internal::CaptureStderr();
    const int32_t number = LoadFailure(folder / "bad");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(number, Number(c.expected));
  }
}

// Entries may share one PNG entry's bytes, whose chunks are then walked
// once: each entry is still judged as the PNG file it names.
TEST(Picture, IconEntriesSharingOnePngAreEachJudgedWhole) {
  const Pixels pixels = test::Pattern(5, 4);
  const std::vector<uint8_t> shared = test::IconOfOneSharedPng(pixels, 3, 10);
  auto with_size = [&](size_t entry, int change) {
    std::vector<uint8_t> b = shared;
    const uint32_t size = b[6 + 16 * entry + 8] | b[6 + 16 * entry + 9] << 8;
    SetLe32(b, 6 + 16 * entry + 8, static_cast<uint32_t>(size + change));
    return b;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t expected;
  } cases[] = {
      {"all whole", shared, 0},
      {"the first one byte short", with_size(0, -1), 481},
      {"the second one byte short", with_size(1, -1), 481},
      {"the last one byte short", with_size(2, -1), 481},
  };
  TempDir folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(folder / "p.ico", c.bytes);
    EXPECT_EQ(LoadFailure(folder / "p.ico"), c.expected);
  }
}

TEST(Picture, OnlyAllowedFormatsAreRead) {
  TempDir folder;
  auto bytes = [](const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
  };
  const BadFile cases[] = {
      {"empty.png", {}, Err::kInvalidPicture},
      {"text.jpg", bytes("not a picture at all\n"), Err::kInvalidPicture},
      // Pictures the decoder could read, but not of an allowed format.
      {"pixmap.bmp", bytes("P6\n1 1\n255\n\x10\x20\x30"), Err::kInvalidPicture},
      {"vector.png",
       bytes("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>"),
       Err::kInvalidPicture},
      {"tiff.gif", {'I', 'I', '*', 0, 8, 0, 0, 0}, Err::kInvalidPicture},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(folder / c.name, c.bytes);
    EXPECT_EQ(LoadFailure(folder / c.name), Number(c.expected));
  }
}

TEST(Picture, PathsThatAreNotReadablePictureFiles) {
  TempDir folder;
  WriteBytes(folder / "a", Encode(PictureKind::kPng, test::Pattern(2, 2)));
  ASSERT_EQ(mkdir((folder / "folder.png").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((folder / "fifo.png").c_str(), 0644), 0);
  const struct {
    std::string path;
    Err expected;
  } cases[] = {
      {"", Err::kFileNotFound},
      {folder / "missing.png", Err::kFileNotFound},
      {folder / "missing/p.png", Err::kFileNotFound},
      {folder / "a/p.png", Err::kFileNotFound},
      // Cut at the NUL this would name "a", which exists.
      {folder / std::string("a\0.png", 6), Err::kFileNotFound},
      {folder / "folder.png", Err::kPathFileAccess},
      {folder / "fifo.png", Err::kPathFileAccess},  // and no wait for a writer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LoadFailure(c.path), Number(c.expected));
  }
}

TEST(Picture, UnreadableFileIsPermissionDenied) {
  test::ReachableDir folder;
  const std::string path = folder / "locked.png";
  WriteBytes(path, Encode(PictureKind::kPng, test::Pattern(2, 2)));
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  // Root reads anything, so the load runs as an unprivileged user.
  const auto outcome =
      test::RunUnprivileged({folder.path()}, [&] { return LoadFailure(path); });
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.value, Number(Err::kPermissionDenied));
}

TEST(Picture, ClaimsBeyondMemoryFailCleanly) {
  const BadFile cases[] = {
      {"png 100000 x 100000", PngClaiming(100000, 100000), Err::kOutOfMemory},
      {"png 2^31-1 wide", PngClaiming(0x7FFFFFFF, 1), Err::kOutOfMemory},
      {"jpeg 65000 x 65000", JpegClaiming(65000, 65000), Err::kOutOfMemory},
      {"bmp 100000 x 100000", BmpClaiming(100000, 100000), Err::kOutOfMemory},
      {"bmp 100000 x -100000", BmpClaiming(100000, -100000), Err::kOutOfMemory},
      {"bmp 20000 x 20000, rows missing", BmpClaiming(20000, 20000),
       Err::kOutOfMemory},
      {"bmp 8000 x 8000, rows missing", BmpClaiming(8000, 8000),
       Err::kInvalidPicture},
      {"gif screen 65535 x 65535", GifScreen(65535, 65535), Err::kOutOfMemory},
      {"gif frame 65535 x 65535", GifFrame(65535, 65535), Err::kOutOfMemory},
      {"icon 60000 x 60000", IconClaiming(60000, 120000), Err::kOutOfMemory},
      // The icon decoder would abort on this width.
      {"icon 2^31 wide", IconClaiming(0x80000000, 8), Err::kInvalidPicture},
  };
  TempDir folder;
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(folder / "huge", c.bytes);
    // Limited address space: an attempt to allocate the claimed size fails
    // at once instead of taking the machine's memory, and a crash shows.
    const auto outcome = test::RunInChild([&] {
      if (!test::LimitAddressSpace(uint64_t{1} << 30)) return -2;
      return LoadFailure(folder / "huge");
    });
    ASSERT_TRUE(outcome.finished) << "child ended by signal " << outcome.signal;
    EXPECT_EQ(outcome.value, Number(c.expected));
  }
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// A file cut short after its picture was loaded, by another program
// rewriting it in place, no longer holds what its vetting read: its rows
// are an invalid picture, never bytes made up or a crash.
TEST(Picture, AFileCutAfterLoadingIsInvalidWhenItsRowsAreRead) {
  TempDir folder;
  for (const PictureFormatRow& format : PictureFormats()) {
    if (format.id == PictureKind::kIcon) continue;  // read whole
    SCOPED_TRACE(format.name);
    const std::string path = folder / ("p" + Extension(format.id));
    const std::vector<uint8_t> bytes =
        Encode(format.id, test::Pattern(300, 200));
    WriteBytes(path, bytes);
    auto picture = LoadPicture(path);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes.size() / 3)), 0);
    EXPECT_EQ(FailureNumberOf([&] { test::ReadEveryRow(*picture); }),
              Number(Err::kInvalidPicture));
  }
}

// A picture reads its rows from the file where its format's decoder does
// (BMP, GIF, PNG); other files are read whole and closed. Replaced as the
// wallpaper is, by a rename, the old file unlinked, the file changes
// nothing already loaded; nothing is left open once the picture goes, nor
// after a failed load.
TEST(Picture, TheFileReplacedChangesNothingLoaded) {
  TempDir folder;
  for (const PictureFormatRow& format : PictureFormats()) {
    SCOPED_TRACE(format.name);
    const std::string path = folder / ("wall" + Extension(format.id));
    const std::vector<uint8_t> bytes = Encode(format.id, test::Pattern(6, 6));
    const Pixels want = Drawn(
        *LoadBytes(folder, "copy" + Extension(format.id), bytes), kBackground);
    const int before = OpenDescriptors();
    WriteBytes(path, bytes);
    auto picture = LoadPicture(path);
    WriteBytes(folder / "bad.gif", {'G', 'I', 'F', '8', '9', 'a', 1});
    EXPECT_EQ(LoadFailure(folder / "bad.gif"), Number(Err::kInvalidPicture));
    WriteBytes(path + ".new", Encode(format.id, test::Pattern(2, 2)));
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(Drawn(*picture, kBackground).argb, want.argb);
    picture.reset();
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

}  // namespace
}  // namespace tapestrel
