// The picture formats the loader accepts, told by the file's own bytes
// before any decoder sees them, and the files it refuses outright.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tapestrel {

enum class PictureFormat { kBmp, kGif, kJpeg, kPng, kIcon };

// Beyond this a decoded picture (4 bytes a pixel) would not fit beside the
// images made from it.
inline constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 28;

// The allowed format of a whole file's bytes. Raises the invalid-picture
// failure for any other content, for a file cut short (some decoders would
// take it) and for headers a decoder would mishandle, and the out-of-memory
// failure for claims beyond kMaxPicturePixels.
PictureFormat VetPicture(const uint8_t* data, size_t size);

}  // namespace tapestrel
