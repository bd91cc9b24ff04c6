// Pictures that claim more than they hold, hold more than a wallpaper needs,
// or are laid out in ways only some decoders expect. Made byte by byte, or
// from Encode's files, small enough for any test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/bytes.h"
#include "support/picture_files.h"

namespace tapestrel::test {

// Declares width x height, but its image data (a whole zlib stream) holds
// only the first `rows` rows.
Bytes PngWithRowsMissing(int32_t width, int32_t height, int32_t rows);
// A PNG whose zlib stream breaks off at three quarters, in whole chunks.
Bytes PngWithDataBrokenOff(int32_t width, int32_t height);
// A PNG of a few dozen bytes claiming width x height.
Bytes PngClaimingMuchWithLittleData(uint32_t width, uint32_t height);
// A PNG with a chunk of `type` and `data` inserted after its first chunk of
// type `after`.
Bytes WithChunk(Bytes png, const char* after, const char* type,
                const Bytes& data);
// A PNG of `pixels` (RGBA, stored without compression) in three chunks of
// image data after a text chunk, with the checksum of one chunk wrong: the
// first of `type`, or for "IDAT" the one at `nth` (-1: the last).
Bytes PngWithBadChecksum(const Pixels& pixels, const char* type, int nth = 0);
// The same PNG, its checksums right, its zlib stream's header `cmf`, `flg`.
Bytes PngWithZlibHeader(const Pixels& pixels, uint8_t cmf, uint8_t flg);
// A PNG's signature and header chunk, 8 bits a sample.
Bytes PngHeader(uint32_t width, uint32_t height, uint8_t colour_type);
// A PNG of zeros, 8 bits a sample, of the given colour type.
Bytes PngOfZeros(uint32_t width, uint32_t height, uint8_t colour_type);
// A JPEG of Pattern(width, height) cut at a quarter of its scan, with the
// end-of-image marker appended.
Bytes JpegCutInItsScan(int32_t width, int32_t height);
// The same for any baseline JPEG: its one scan is cut at a quarter.
Bytes CutInItsFirstScan(Bytes jpeg);
// A progressive JPEG of `scans` near-empty scans.
Bytes JpegOfScans(uint32_t width, uint32_t height, int scans);

// How JpegByLibjpeg encodes; what is not said here is libjpeg's default.
struct JpegSettings {
  int components = 3;  // 1: grey, of each pixel's blue
  int quality = 95;
  int h_sampling = 0, v_sampling = 0;  // of the first component; 0: default
  bool progressive = false;            // libjpeg's own progression
  bool scan_per_component = false;     // sequential, one scan for each
  bool arithmetic = false;
  unsigned restart_interval = 0;  // a restart marker every so many blocks
  int restart_rows = 0;           // or every so many rows of blocks
};
// `pixels` as a JPEG by libjpeg itself, which the scan walk is held to.
Bytes JpegByLibjpeg(const Pixels& pixels, const JpegSettings& settings);

// Flat 8 x 8 blocks of grey: a JPEG of quality 100 holds them exactly.
Pixels GreyBlocks(int32_t width, int32_t height);
// GreyBlocks as a baseline (or arithmetic-coded, or progressive) greyscale
// JPEG by libjpeg, with a restart marker every `restart_interval` blocks
// (0: none).
Bytes JpegOfGreyBlocks(int32_t width, int32_t height, unsigned restart_interval,
                       bool arithmetic, bool progressive = false);
// The given numbers of 0xFF fill bytes before each restart marker of the
// scans and before the end-of-image marker.
Bytes WithFillBytes(Bytes jpeg, int fills_before_restarts,
                    int fills_before_end);
// Coded bytes past the end of the last scan's last block, before the
// end-of-image marker, as damage to a code leaves them.
Bytes WithBytesAfterTheScan(Bytes jpeg);

struct IconEntry {
  Pixels pixels;
  bool png = false;  // a PNG-compressed entry, else a 32-bit bitmap one
};
// An icon whose directory lists the entries in this order.
Bytes IconOf(const std::vector<IconEntry>& entries);

// An icon of `entries` directory entries, all of one PNG entry of `pixels`
// that holds `empty_chunks` empty ancillary chunks before its image data.
Bytes IconOfOneSharedPng(const Pixels& pixels, int entries, int empty_chunks);

// An icon of one 1-bit entry in the palette `colours`: each pixel of
// `pixels` is the second colour where its RGB is, else the first, and
// masked out where its alpha is below 128.
Bytes IconOfOneBit(const Pixels& pixels, uint32_t colour0, uint32_t colour1);

// A GIF whose first frame is `frame` at (left, top) on a width x height
// screen, followed by `more` frames of one pixel at (0, 0) in a colour of
// their own.
Bytes GifOfFrames(int32_t width, int32_t height, int32_t left, int32_t top,
                  const Pixels& frame, int more);

}  // namespace tapestrel::test
