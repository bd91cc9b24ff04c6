#include <array>

#include "runtime/pictures/formats/format_check.h"

namespace tapestrel::formats {
namespace {

bool IsLetter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// PNG's CRC-32, zlib's crc32, for the builds whose decoders check no
// chunk's: eight tables, so that eight bytes go through in one step.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (size_t k = 1; k < 8; ++k)
      t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = MakeTables();

// `crc` is that of the bytes before.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
  uint32_t c = ~crc;
  for (; size >= 8; size -= 8, data += 8) {
    const uint32_t low =
        c ^ (data[0] | data[1] << 8 | data[2] << 16 | uint32_t{data[3]} << 24);
    c = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^
        kTables[5][(low >> 16) & 0xFF] ^ kTables[4][low >> 24] ^
        kTables[3][data[4]] ^ kTables[2][data[5]] ^ kTables[1][data[6]] ^
        kTables[0][data[7]];
  }
  for (; size > 0; --size, ++data)
    c = kTables[0][(c ^ *data) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace

size_t PngBitsPerPixel(uint8_t depth, uint8_t colour_type) {
  switch (colour_type) {
    case 0:
    case 3:
      return depth;
    case 2:
      return 3u * depth;
    case 4:
      return 2u * depth;
    case 6:
      return 4u * depth;
  }
  Raise(Err::kInvalidPicture);
}

PngHeader VetPngHeader(const ByteReader& b) {
  if (b.Be32(8) != 13 || b.Be32(12) != kPngHeader) Raise(Err::kInvalidPicture);
  PngHeader h;
  h.width = b.Be32(16);
  h.height = b.Be32(20);
  CheckPixels(h.width, h.height);
  // libpng's own bound, which both platforms' decoders keep.
  if (h.width > kMaxPngSide || h.height > kMaxPngSide)
    Raise(Err::kInvalidPicture);
  h.bits = static_cast<uint32_t>(PngBitsPerPixel(b.U8(24), b.U8(25)));
  return h;
}

// A chunk must be whole, under a name libpng takes (four letters): libpng
// refuses the others, and the usual PNG's own decoder would read them.
PngChunk ReadPngChunk(const ByteReader& b, size_t at) {
  PngChunk c;
  c.length = b.Be32(at);
  c.type = b.Be32(at + 4);
  if (c.length > 0x7FFFFFFF || !b.Has(at, 12 + c.length))
    Raise(Err::kInvalidPicture);
  for (size_t i = 4; i < 8; ++i)
    if (!IsLetter(b.U8(at + i))) Raise(Err::kInvalidPicture);
  c.next = at + 12 + static_cast<size_t>(c.length);
  return c;
}

// The header comes first and only there, as libpng has it.
PngChunks WalkPngChunks(const ByteReader& b) {
  PngChunks chunks;
  for (size_t at = 8;;) {
    const PngChunk c = ReadPngChunk(b, at);
    if (c.type == kPngHeader && at != 8) Raise(Err::kInvalidPicture);
    if (c.type == kPngData) chunks.data += c.length;
    at = c.next;
    if (c.type == kPngEnd) {
      chunks.end = at;
      return chunks;
    }
  }
}

// The PNG decoder takes a file cut short after some of its rows, so the
// chunks must run whole up to the end chunk. It also allocates the whole
// picture before reading any data, so image data too short to inflate to
// the picture's rows is refused here: deflate codes at most 258 bytes in
// two bits, 1032 bytes per byte.
void VetPngData(const PngHeader& h, const PngChunks& chunks) {
  const uint64_t row_bytes = (uint64_t{h.width} * h.bits + 7) / 8;
  if (row_bytes * h.height > 1032 * chunks.data) Raise(Err::kInvalidPicture);
}

// A wrong checksum is damage, in any chunk: libpng refuses a critical chunk
// for it but passes over an ancillary one, and WIC checks none. Those of the
// image data are left to a decoder that checks them as it inflates it.
// The zlib header is one RFC 1950 allows: zlib refuses a window over 32 KiB
// (and PNG has no preset dictionary to give), where other inflaters go on.
void CheckPngChecksums(const ByteReader& b, DataChecks checks) {
  uint8_t zlib[2];
  size_t have = 0;
  for (size_t at = 8;;) {
    const PngChunk c = ReadPngChunk(b, at);
    const size_t length = static_cast<size_t>(c.length);
    if (c.type != kPngData || checks == DataChecks::kHere) {
      uint32_t crc = 0;
      b.ForEachPiece(at + 4, 4 + length, [&](const uint8_t* p, size_t n) {
        crc = Crc32(crc, p, n);
      });
      if (crc != b.Be32(at + 8 + length)) Raise(Err::kInvalidPicture);
    }
    for (size_t i = 0; c.type == kPngData && have < 2 && i < length; ++i)
      zlib[have++] = b.U8(at + 8 + i);
    if (c.type == kPngEnd) break;
    at = c.next;
  }
  if (have < 2 || (zlib[0] & 0x0F) != 8 || (zlib[0] >> 4) > 7 ||
      (zlib[1] & 0x20) != 0 || (zlib[0] << 8 | zlib[1]) % 31 != 0)
    Raise(Err::kInvalidPicture);
}

void VetPngFile(const ByteReader& b, DataChecks checks) {
  const PngHeader h = VetPngHeader(b);
  VetPngData(h, WalkPngChunks(b));
  CheckPngChecksums(b, checks);
}

void VetPng(uint8_t*, const ByteReader& b, VettedPicture& vetted) {
  VetPngFile(b, vetted.checks);
}

}  // namespace tapestrel::formats
