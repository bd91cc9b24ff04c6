// The entropy-coded data of a JPEG's scans, walked block by block without
// decoding a pixel, as part of the structure check: decoders pad a scan cut
// short with zeros and say nothing of it (WIC), or decode damaged data that
// ends before the scan's bytes do (libjpeg, with a warning).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tapestrel {

class ByteSource;

// Raises the invalid-picture failure when a scan's data ends, or breaks,
// before its last block, or goes on past it (Huffman coding), or when its
// decisions need data well past its end (arithmetic coding, where the
// decoder reads zeros on and an encoder leaves off the zeros its data ends
// with). Takes a file whose markers the JPEG check has walked; lossless and
// hierarchical pictures are let through unwalked.
void WalkJpegScans(const uint8_t* data, size_t size);
// The same for bytes [at, at + size) of a file, read a window at a time.
void WalkJpegScans(const ByteSource& file, uint64_t at, size_t size);

}  // namespace tapestrel
