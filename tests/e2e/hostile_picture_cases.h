// Whole runs on pictures that claim more than they hold, hold more than a
// wallpaper needs, or are laid out in ways only some decoders expect; driven
// natively (headless) and under Wine like the main table. Each is refused as
// a whole or decoded whole, the same on both builds, and quickly.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "e2e/whole_run_cases.h"

namespace tapestrel::test {

// A picture refused as a whole: one report, exit status 1, and the bitmap
// from before the run left as it was, with its flag, the other of what the
// pick's style would store.
inline WholeRunCase Refused(const char* name, PictureSpec picture,
                            std::vector<std::string> list,
                            std::string picked_tile = "0",
                            std::string report = InvalidPicture()) {
  const std::string kept = picked_tile == "1" ? "0" : "1";
  return {.name = name,
          .pictures = {std::move(picture)},
          .list = std::move(list),
          .bitmap = BitmapIs::kOld,
          .reports = {std::move(report)},
          .exit_status = 1,
          .tile = kept,
          .old_bitmap = true,
          .tile_before = kept};
}

inline const std::vector<WholeRunCase>& HostilePictureCases() {
  static const std::vector<WholeRunCase> cases = {
      // The image data is a whole zlib stream, of 4 rows only.
      Refused("PngWithRowsMissingKeepsTheOldBitmap",
              {"a.png", "png-rows-missing", 64, 64},
              {"{dir}/wall.bmp", "m,{dir}/a.png"}, "1"),
      Refused("PngWithItsDataBrokenOff", {"a.png", "png-broken-off", 64, 64},
              {"{dir}/wall.bmp", "{dir}/a.png"}),
      Refused("PngClaimingMoreThanItsDataHolds",
              {"a.png", "png-claiming", 12000, 12000},
              {"{dir}/wall.bmp", "{dir}/a.png"}),
      Refused("JpegCutInItsScan", {"a.jpg", "jpeg-cut", 96, 96},
              {"{dir}/wall.bmp", "{dir}/a.jpg"}),
      // An arithmetic-coded scan may end before its last block (the decoder
      // reads zeros on), but not this early.
      Refused("ArithmeticJpegCutInItsScan",
              {"a.jpg", "jpeg-arithmetic-cut", 96, 96},
              {"{dir}/wall.bmp", "{dir}/a.jpg"}),
      Refused("JpegWithBytesLeftAfterItsScan",
              {"a.jpg", "jpeg-stray-bytes", 48, 40},
              {"{dir}/wall.bmp", "{dir}/a.jpg"}),
      // Fill bytes may precede any marker.
      {.name = "JpegWithFillBytesBeforeItsEnd",
       .pictures = {{"a.jpg", "jpeg-grey-fill-end", 48, 40}},
       .list = {"{dir}/wall.bmp", "{dir}/a.jpg"},
       .from = "a.jpg",
       .tile = "0"},
      {.name = "JpegWithFillBytesBeforeItsRestarts",
       .pictures = {{"a.jpg", "jpeg-grey-fill-restarts", 48, 40}},
       .list = {"{dir}/wall.bmp", "{dir}/a.jpg"},
       .from = "a.jpg",
       .tile = "0"},
      Refused("JpegOfSixHundredScans", {"a.jpg", "jpeg-scans", 16384, 16383},
              {"{dir}/wall.bmp", "{dir}/a.jpg"}),
      // A wrong checksum is damage in any chunk, and so is a zlib header
      // RFC 1950 forbids: refused alike on both builds, which once took one
      // or the other.
      Refused("PngWithABadHeaderChecksum",
              {"a.png", "png-bad-header-checksum", 24, 16},
              {"{dir}/wall.bmp", "{dir}/a.png"}),
      Refused("PngWithABadTextChecksum",
              {"a.png", "png-bad-text-checksum", 24, 16},
              {"{dir}/wall.bmp", "m,{dir}/a.png"}, "1"),
      Refused("PngWithABadChecksumInItsFirstData",
              {"a.png", "png-bad-first-data-checksum", 24, 16},
              {"{dir}/wall.bmp", "{dir}/a.png"}),
      Refused("PngWithABadChecksumInItsMiddleData",
              {"a.png", "png-bad-middle-data-checksum", 24, 16},
              {"{dir}/wall.bmp", "m,{dir}/a.png"}, "1"),
      Refused("PngWithABadChecksumInItsLastData",
              {"a.png", "png-bad-last-data-checksum", 24, 16},
              {"{dir}/wall.bmp", "{dir}/a.png"}),
      Refused("PngWithABadEndChecksum",
              {"a.png", "png-bad-end-checksum", 24, 16},
              {"{dir}/wall.bmp", "t,{dir}/a.png"}, "1"),
      Refused("PngWithAZlibWindowOver32KiB",
              {"a.png", "png-zlib-window", 24, 16},
              {"{dir}/wall.bmp", "{dir}/a.png"}),
      Refused("PngWithWrongZlibHeaderCheckBits",
              {"a.png", "png-zlib-check", 24, 16},
              {"{dir}/wall.bmp", "{dir}/a.png"}),
      Refused("PngWithASecondHeader", {"a.png", "png-second-header", 24, 16},
              {"{dir}/wall.bmp", "{dir}/a.png"}),
      Refused("PngWithAHeaderAfterItsData",
              {"a.png", "png-header-after-data", 24, 16},
              {"{dir}/wall.bmp", "{dir}/a.png"}),
      Refused("PngWithAChunkNameNotOfLetters",
              {"a.png", "png-chunk-name", 24, 16},
              {"{dir}/wall.bmp", "{dir}/a.png"}),
      // Past libpng's bound of a million pixels a side, whichever decoder
      // the colour type would have gone to.
      Refused("PngAMillionAndOnePixelsWideInGrey",
              {"a.png", "png-wide-grey", 1000001, 1},
              {"{dir}/wall.bmp", "{dir}/a.png"}),
      Refused("PngAMillionAndOnePixelsWideInColour",
              {"a.png", "png-wide-rgb", 1000001, 1},
              {"{dir}/wall.bmp", "{dir}/a.png"}),
      // 6 MB, whose PNG entry's chunks were once walked again for every
      // entry: minutes, where now each chunk is walked once.
      {.name = "IconOfEntriesSharingOnePngOfManyChunks",
       .pictures = {{"a.ico", "ico-shared-png", 24, 16}},
       .list = {"{dir}/wall.bmp", "{dir}/a.ico"},
       .from = "a.ico",
       .tile = "0"},
      {.name = "IconOfOneBitInColours",
       .pictures = {{"a.ico", "ico-1bit", 21, 13}},
       .list = {"{dir}/wall.bmp", "{dir}/a.ico"},
       .from = "a.ico",
       .tile = "0"},
      // Both icons list a 16 x 16 entry first; the larger one is the picture.
      {.name = "IconOfAPngEntryTakesTheLargest",
       .pictures = {{"a.ico", "ico-png", 48, 40}},
       .list = {"{dir}/wall.bmp", "{dir}/a.ico"},
       .from = "a.ico",
       .tile = "0"},
      {.name = "IconBesideAPngEntryTakesTheLargest",
       .pictures = {{"a.ico", "ico-mixed", 48, 40}},
       .list = {"{dir}/wall.bmp", "{dir}/a.ico"},
       .from = "a.ico",
       .tile = "0"},
      // A 12 x 10 frame at (3, 2), then a frame of one pixel at (0, 0).
      {.name = "GifFrameSmallerThanItsScreen",
       .pictures = {{"a.gif", "gif-inset", 20, 16}},
       .list = {"{dir}/wall.bmp", "{dir}/a.gif"},
       .from = "a.gif",
       .tile = "0"},
      // A 12 x 10 frame at (3, 2) on a screen of 10 x 8.
      {.name = "GifFrameLargerThanItsScreenIsCut",
       .pictures = {{"a.gif", "gif-beyond", 10, 8}},
       .list = {"{dir}/wall.bmp", "{dir}/a.gif"},
       .from = "a.gif",
       .tile = "0"},
      {.name = "GifOfAHundredThousandFrames",
       .pictures = {{"a.gif", "gif-frames", 20, 16}},
       .list = {"{dir}/wall.bmp", "{dir}/a.gif"},
       .from = "a.gif",
       .tile = "0"},
      // A one-pixel frame on a screen whose tile (3.2 GB) no bitmap file can
      // hold: refused before the tile is allocated.
      Refused("MirrorTileBeyondTheImageBound",
              {"a.gif", "gif-screen", 16384, 16383},
              {"{dir}/wall.bmp", "m,{dir}/a.gif"}, "1", OutOfMemory()),
      // The bound is a bitmap file's pixels, at most 2^31 - 65 bytes. A
      // 29998-pixel row takes 89,996 bytes, so 23,862 rows are 969 beyond
      // it (the native cases hold the tile of 23,860 rows that fits).
      Refused("MirrorTileJustBeyondTheImageBound",
              {"a.gif", "gif-screen", 15000, 11933},
              {"{dir}/wall.bmp", "m,{dir}/a.gif"}, "1", OutOfMemory()),
      // The tile of a 12000 x 9000 photo (1.3 GB) fits, on the 32-bit build
      // too, which is large-address-aware for it.
      {.name = "MirrorTileOfALargePhotoFits",
       .pictures = {{"a.gif", "gif-screen", 12000, 9000}},
       .list = {"{dir}/wall.bmp", "m,{dir}/a.gif"},
       .bitmap = BitmapIs::kTileSize,
       .from = "a.gif",
       .tile = "1",
       .old_bitmap = true},
  };
  return cases;
}

}  // namespace tapestrel::test
