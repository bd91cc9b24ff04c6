// Whole runs on pictures that claim more than they hold, hold more than a
// wallpaper needs, or are laid out in ways only some decoders expect; driven
// natively (headless) and under Wine like the main table. Each is refused as
// a whole or decoded whole, the same on both builds, and quickly.
#pragma once

#include <vector>

#include "e2e/whole_run_cases.h"

namespace tapestrel::test {

inline const std::vector<WholeRunCase>& HostilePictureCases() {
  const std::string invalid = "[warning] Error 481 'Invalid picture'";
  static const std::vector<WholeRunCase> cases = {
      // The image data is a whole zlib stream, of 4 rows only.
      {.name = "PngWithRowsMissingKeepsTheOldBitmap",
       .pictures = {{"a.png", "png-rows-missing", 64, 64}},
       .list = {"{dir}/wall.bmp", "m,{dir}/a.png"},
       .bitmap = BitmapIs::kOld,
       .reports = {invalid},
       .exit_status = 1,
       .tile = "1",
       .old_bitmap = true},
      {.name = "PngWithItsDataBrokenOff",
       .pictures = {{"a.png", "png-broken-off", 64, 64}},
       .list = {"{dir}/wall.bmp", "{dir}/a.png"},
       .bitmap = BitmapIs::kOld,
       .reports = {invalid},
       .exit_status = 1,
       .tile = "0",
       .old_bitmap = true},
      {.name = "PngClaimingMoreThanItsDataHolds",
       .pictures = {{"a.png", "png-claiming", 12000, 12000}},
       .list = {"{dir}/wall.bmp", "{dir}/a.png"},
       .bitmap = BitmapIs::kOld,
       .reports = {invalid},
       .exit_status = 1,
       .tile = "0",
       .old_bitmap = true},
      {.name = "JpegCutInItsScan",
       .pictures = {{"a.jpg", "jpeg-cut", 96, 96}},
       .list = {"{dir}/wall.bmp", "{dir}/a.jpg"},
       .bitmap = BitmapIs::kOld,
       .reports = {invalid},
       .exit_status = 1,
       .tile = "0",
       .old_bitmap = true},
      {.name = "JpegWithBytesLeftAfterItsScan",
       .pictures = {{"a.jpg", "jpeg-stray-bytes", 48, 40}},
       .list = {"{dir}/wall.bmp", "{dir}/a.jpg"},
       .bitmap = BitmapIs::kOld,
       .reports = {invalid},
       .exit_status = 1,
       .tile = "0",
       .old_bitmap = true},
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
      {.name = "JpegOfSixHundredScans",
       .pictures = {{"a.jpg", "jpeg-scans", 16384, 16383}},
       .list = {"{dir}/wall.bmp", "{dir}/a.jpg"},
       .bitmap = BitmapIs::kOld,
       .reports = {invalid},
       .exit_status = 1,
       .tile = "0",
       .old_bitmap = true},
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
      {.name = "MirrorTileBeyondTheImageBound",
       .pictures = {{"a.gif", "gif-screen", 16384, 16383}},
       .list = {"{dir}/wall.bmp", "m,{dir}/a.gif"},
       .bitmap = BitmapIs::kOld,
       .reports = {"[warning] Error 7 'Out of memory'"},
       .exit_status = 1,
       .tile = "1",
       .old_bitmap = true},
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
