// Writes an image as a 24-bit bottom-up uncompressed Windows bitmap. The file
// is written beside the target and renamed over it, so a failed save leaves
// the old file whole.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/pictures/image/image.h"

namespace tapestrel {

// What comes before the pixels in the file.
constexpr size_t kBitmapHeaderBytes = 54;

// Raises a failure when the path cannot be written or the image is empty.
void SavePicture(const Image& image, const std::string& path);

}  // namespace tapestrel
