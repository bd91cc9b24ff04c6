/*
 * Matches a picture's first bytes against the formats' signatures, then runs the check of the
 * format found, which can raise a failure or adjust the VettedPicture. The tables here and the
 * PictureFormat enum expand from one list, so a single index serves them all. Both VetPicture
 * overloads go through Vet, while FormatOf stops at the signature match.
 */
#include "runtime/pictures/formats/picture_format.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "runtime/failure/failure.h"
#include "runtime/pictures/formats/byte_reader.h"
#include "runtime/pictures/formats/format_check.h"
#include "runtime/pictures/formats/jpeg_scans.h"

namespace tapestrel {
namespace formats {
#define TAPESTREL_PICTURE_FORMAT(id, name, extension, check, ...) \
  void check(uint8_t* data, const ByteReader& b, VettedPicture& vetted);
#include "runtime/pictures/formats/formats.def"
#undef TAPESTREL_PICTURE_FORMAT
}  // namespace formats

namespace {

#define TAPESTREL_PICTURE_FORMAT(id, name, extension, check, loader, \
                                 container, ...)                     \
  constexpr Signature id##Signatures[] = {__VA_ARGS__};
#include "runtime/pictures/formats/formats.def"
#undef TAPESTREL_PICTURE_FORMAT

constexpr PictureFormatRow kRows[] = {
#define TAPESTREL_PICTURE_FORMAT(id, name, extension, ...) \
  {PictureFormat::id, name, extension, id##Signatures},
#include "runtime/pictures/formats/formats.def"
#undef TAPESTREL_PICTURE_FORMAT
};

constexpr formats::Check kChecks[] = {
#define TAPESTREL_PICTURE_FORMAT(id, name, extension, check, ...) \
  formats::check,
#include "runtime/pictures/formats/formats.def"
#undef TAPESTREL_PICTURE_FORMAT
};

}  // namespace

std::span<const PictureFormatRow> PictureFormats() { return kRows; }

const PictureFormatRow& RowOf(PictureFormat format) {
  // Relies on kRows keeping the enum's order, with no bounds check on the value.
  return kRows[static_cast<size_t>(format)];
}

namespace {

size_t RowIndexOf(const uint8_t* start, size_t size) {
  // The first match in list order wins, so an earlier row decides where two signatures fit the
  // same bytes.
  for (size_t i = 0; i < std::size(kRows); ++i)
    for (const Signature& signature : kRows[i].signatures)
      if (signature.Matches(start, size)) return i;
  Raise(Err::kInvalidPicture);
}

VettedPicture Vet(uint8_t* data, const ByteReader& b, DataChecks checks) {
  uint8_t start[Signature::kMaxBytes];
  const size_t known = std::min(b.size(), sizeof start);
  for (size_t i = 0; i < known; ++i) start[i] = b.U8(i);
  // Bytes of start past known are unset but never read: for a 5-byte file, Matches turns down an
  // 8-byte signature on size alone.
  const size_t i = RowIndexOf(start, b.size());
  // Begins as the whole file, which the format's check may narrow.
  VettedPicture vetted{kRows[i].id, 0, b.size()};
  vetted.checks = checks;
  kChecks[i](data, b, vetted);
  // Some decoders make up what a scan lacks, or show what damaged data
  // decodes to; the scans' codes tell.
  if (vetted.format == PictureFormat::kJpeg && checks == DataChecks::kHere)
    WalkJpegScans(data, b.size());
  return vetted;
}

}  // namespace

VettedPicture VetPicture(uint8_t* data, size_t size, DataChecks checks) {
  const ByteReader b(data, size);
  return Vet(data, b, checks);
}

VettedPicture VetPicture(const ByteReader& file) {
  // With no buffer to pass, data is null; kByDecoder also keeps Vet from handing that null to
  // WalkJpegScans.
  return Vet(nullptr, file, DataChecks::kByDecoder);
}

PictureFormat FormatOf(const uint8_t* start, size_t size) {
  return kRows[RowIndexOf(start, size)].id;
}

}  // namespace tapestrel
