#include "runtime/pictures/picture_format.h"

#include <array>
#include <cstring>

#include "runtime/failure/failure.h"
#include "runtime/pictures/formats/format_check.h"
#include "runtime/pictures/jpeg_scans.h"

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
  return kRows[static_cast<size_t>(format)];
}

VettedPicture VetPicture(uint8_t* data, size_t size, ScanWalk walk) {
  const ByteReader b(data, size);
  for (size_t i = 0; i < std::size(kRows); ++i) {
    for (const Signature& signature : kRows[i].signatures) {
      if (!signature.Matches(data, size)) continue;
      VettedPicture vetted{kRows[i].id, 0, size};
      kChecks[i](data, b, vetted);
      // Some decoders make up what a scan lacks, or show what damaged data
      // decodes to; the scans' codes tell.
      if (vetted.format == PictureFormat::kJpeg && walk == ScanWalk::kHere)
        WalkJpegScans(data, size);
      return vetted;
    }
  }
  Raise(Err::kInvalidPicture);
}

}  // namespace tapestrel
