// The picture formats the loader accepts, told by the file's own bytes
// before any decoder sees them, and the files it refuses outright.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tapestrel {

class ByteReader;

enum class PictureFormat {
#define TAPESTREL_PICTURE_FORMAT(id, ...) id,
#include "runtime/pictures/formats/formats.def"
#undef TAPESTREL_PICTURE_FORMAT
};

// Bytes a file of a format holds at given offsets; what lies between them is
// free. A row writes a literal for bytes at the start, or joins pieces:
// At(0, "RIFF") + At(8, "WEBP").
class Signature {
 public:
  // The furthest byte a signature can name; one that goes further does not
  // compile.
  static constexpr size_t kMaxBytes = 16;

  // The literal's bytes, its embedded zeros included, at `offset`.
  template <size_t N>
  constexpr Signature(size_t offset, const char (&bytes)[N]) {
    for (size_t i = 0; i + 1 < N; ++i) Put(offset + i, bytes[i]);
  }
  template <size_t N>
  constexpr Signature(const char (&bytes)[N]) : Signature(0, bytes) {}
  friend constexpr Signature operator+(Signature a, const Signature& b) {
    for (size_t i = 0; i < b.size_; ++i)
      if (b.fixed_[i]) a.Put(i, b.start_[i]);
    return a;
  }

  constexpr bool Matches(const uint8_t* data, size_t size) const {
    if (size < size_) return false;
    for (size_t i = 0; i < size_; ++i)
      if (fixed_[i] && data[i] != static_cast<uint8_t>(start_[i])) return false;
    return true;
  }
  // The shortest start of a file that matches, zeros where the signature
  // leaves a byte free: what a generated file is given to be of the format.
  constexpr operator std::string_view() const { return {start_.data(), size_}; }

 private:
  constexpr void Put(size_t at, char byte) {
    if (at >= kMaxBytes) throw "a signature beyond Signature::kMaxBytes";
    if (fixed_[at] && start_[at] != byte) throw "a signature's pieces overlap";
    start_[at] = byte;
    fixed_[at] = true;
    if (at >= size_) size_ = at + 1;
  }

  std::array<char, kMaxBytes> start_{};
  std::array<bool, kMaxBytes> fixed_{};
  size_t size_ = 0;
};

template <size_t N>
constexpr Signature At(size_t offset, const char (&bytes)[N]) {
  return Signature(offset, bytes);
}

// A format's row as the portable code sees it (formats.def); the decoders
// take their own columns from the same rows.
struct PictureFormatRow {
  PictureFormat id;
  const char* name;       // also the fuzz target's: picture_<name>
  const char* extension;  // without the dot
  // A file is of the format when it matches any of these.
  std::span<const Signature> signatures;
};

// Every format, in the order of formats.def.
std::span<const PictureFormatRow> PictureFormats();
const PictureFormatRow& RowOf(PictureFormat format);

// Beyond this a decoded picture (4 bytes a pixel) would not fit beside the
// images made from it.
inline constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 28;

// libpng reads no PNG wider or taller than this (its default limits), on
// either platform.
inline constexpr uint32_t kMaxPngSide = 1000000;

// A progressive JPEG takes one pass over all its coefficients per scan.
// libjpeg's own progression writes at most 60 (for ten components), and
// photographs come with a dozen or so.
inline constexpr int kMaxJpegScans = 100;

// The checks of a picture's coded data: a JPEG's scans walked code by code
// (jpeg_scans.h), a PNG's image data checksums. Made by the vetting, or
// left to a decoder that makes them as it reads the data and gives their
// verdict with its last row, as a decoder reading rows as they are wanted
// can, the checks then costing no time of their own.
enum class DataChecks { kHere, kByDecoder };

// What a decoder is given of a vetted file, and how its picture is laid.
struct VettedPicture {
  PictureFormat format;
  // The bytes the decoder reads: [offset, offset + size) of the file.
  size_t offset = 0;
  size_t size = 0;
  // A GIF: the picture is its logical screen, width x height, transparent
  // where its first frame, drawn at (frame_left, frame_top) and cut to the
  // screen, does not cover it.
  int32_t width = 0;
  int32_t height = 0;
  int32_t frame_left = 0;
  int32_t frame_top = 0;
  // A JPEG: its scans, each a start-of-scan marker.
  int32_t scans = 0;
  // Which checks the decoder is left to make.
  DataChecks checks = DataChecks::kHere;
};

// The allowed format of a whole file's bytes. Raises the invalid-picture
// failure for any other content, for a file cut short or holding less data
// than its picture needs (some decoders would take it), for a PNG chunk
// whose checksum is wrong, for headers a decoder would mishandle and for a
// JPEG of more than kMaxJpegScans scans; and the out-of-memory failure for
// claims beyond kMaxPicturePixels.
//
// So that every decoder reads the same picture, the bytes are narrowed in
// place: a GIF ends after its first frame (a trailer is written there), an
// icon holds only the entry that is its picture (its directory is rewritten
// to that one entry; a PNG entry is handed over as a PNG file of its own).
// That entry is the one of the most pixels, then of the most bits a pixel,
// then the first listed.
VettedPicture VetPicture(uint8_t* data, size_t size,
                         DataChecks checks = DataChecks::kHere);

// The same for any file but an icon, read from the file as the checks ask
// (byte_reader.h), its data checks left to the decoder. Nothing is narrowed:
// a GIF's decoder stops at the end of the first frame, the byte before
// vetted.size, which is taken for a trailer.
VettedPicture VetPicture(const ByteReader& file);

// The format a file's first bytes tell; raises the invalid-picture failure
// for none.
PictureFormat FormatOf(const uint8_t* start, size_t size);

}  // namespace tapestrel
