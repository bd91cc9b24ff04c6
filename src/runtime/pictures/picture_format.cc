#include "runtime/pictures/picture_format.h"

#include <array>
#include <cstring>

#include "runtime/failure/failure.h"
#include "runtime/pictures/formats/format_check.h"

namespace tapestrel {
namespace formats {
#define TAPESTREL_PICTURE_FORMAT(id, name, extension, check, ...) \
  void check(uint8_t* data, const Bytes& b, VettedPicture& vetted);
#include "runtime/pictures/formats/formats.def"
#undef TAPESTREL_PICTURE_FORMAT
}  // namespace formats

namespace {

// A literal's bytes, its embedded zeros included.
template <size_t N>
constexpr std::string_view Signature(const char (&literal)[N]) {
  return std::string_view(literal, N - 1);
}

#define TAPESTREL_PICTURE_FORMAT(id, name, extension, check, loader, \
                                 container, ...)                     \
  constexpr std::string_view id##Signatures[] = {                    \
      TAPESTREL_SIGNATURES(__VA_ARGS__)};
// Up to two signatures a row; more would need one more case here.
#define TAPESTREL_SIGNATURES_1(a) Signature(a)
#define TAPESTREL_SIGNATURES_2(a, b) Signature(a), Signature(b)
#define TAPESTREL_SIGNATURES_PICK(_1, _2, which, ...) which
#define TAPESTREL_SIGNATURES(...)                                \
  TAPESTREL_SIGNATURES_PICK(__VA_ARGS__, TAPESTREL_SIGNATURES_2, \
                            TAPESTREL_SIGNATURES_1, unused)      \
  (__VA_ARGS__)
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

VettedPicture VetPicture(uint8_t* data, size_t size) {
  const formats::Bytes b(data, size);
  for (size_t i = 0; i < std::size(kRows); ++i) {
    for (std::string_view signature : kRows[i].signatures) {
      if (!b.StartsWith(signature.data(), signature.size())) continue;
      VettedPicture vetted{kRows[i].id, 0, size};
      kChecks[i](data, b, vetted);
      return vetted;
    }
  }
  Raise(Err::kInvalidPicture);
}

}  // namespace tapestrel
