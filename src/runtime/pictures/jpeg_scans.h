// The entropy-coded data of a JPEG's scans, walked block by block without
// decoding a pixel: for a decoder that pads a scan cut short with zeros and
// says nothing of it (WIC's).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tapestrel {

// Raises the invalid-picture failure when a scan's data ends, or breaks,
// before its last block. Takes a file that VetPicture accepted; arithmetic
// coded and lossless pictures are let through unwalked.
void WalkJpegScans(const uint8_t* data, size_t size);

}  // namespace tapestrel
