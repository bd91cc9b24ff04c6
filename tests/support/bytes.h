// Byte writers every test family uses to build files by hand: integers in
// either order, appended or set in place, PNG's checksum and chunks, and a
// zlib stream. Portable: the Windows-side tests use them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tapestrel::test {

using Bytes = std::vector<uint8_t>;

void PutLe16(Bytes& out, uint32_t v);
void PutLe32(Bytes& out, uint32_t v);
void PutBe32(Bytes& out, uint32_t v);
void PutText(Bytes& out, std::string_view text);

// Overwrite bytes [at, at + width) of `b`, which holds them already.
void SetLe16(Bytes& b, size_t at, uint32_t v);
void SetLe32(Bytes& b, size_t at, uint32_t v);
void SetBe32(Bytes& b, size_t at, uint32_t v);

// The CRC-32 of PNG chunks and zip files.
uint32_t Crc32(const uint8_t* p, size_t n);

// Appends a chunk: length, four-letter type, data, checksum.
void PngChunk(Bytes& out, const char* type, const Bytes& data);

// A zlib stream of `count` zero bytes in one fixed-code block: a literal,
// then copies of 258 bytes from one byte back, 13 bits each.
Bytes ZlibZeros(uint64_t count);
// A zlib stream of `data` as it is, in stored blocks.
Bytes ZlibStored(const Bytes& data);

// `utf8` as UTF-16 units. The three-byte form of a surrogate (ED A0 80 for
// U+D800) gives that surrogate alone, so that a test can spell a text that
// is not whole.
std::u16string Utf16Units(std::string_view utf8);
// The units as bytes in either order.
std::string Utf16Bytes(std::u16string_view units, bool big_endian);

}  // namespace tapestrel::test
