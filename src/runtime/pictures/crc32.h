// The CRC-32 of PNG's chunks (as zlib's crc32), for the builds whose decoder
// checks none of them itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tapestrel {

// `crc` is the CRC of the bytes before (0 for none).
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace tapestrel
