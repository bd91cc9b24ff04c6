#include "support/bytes.h"

#include <algorithm>

namespace tapestrel::test {
namespace {

// Bits in deflate's order: fields from their low bit, Huffman codes from
// their high bit.
class BitWriter {
 public:
  explicit BitWriter(Bytes& out) : out_(out) {}
  void Field(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) Bit((value >> i) & 1);
  }
  void Code(uint32_t code, int bits) {
    for (int i = bits - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  void Flush() {
    if (used_ > 0) out_.push_back(byte_);
    byte_ = 0;
    used_ = 0;
  }

 private:
  void Bit(uint32_t bit) {
    byte_ |= static_cast<uint8_t>(bit << used_);
    if (++used_ == 8) Flush();
  }
  Bytes& out_;
  uint8_t byte_ = 0;
  int used_ = 0;
};

}  // namespace

void PutLe16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(Bytes& out, uint32_t v) {
  PutLe16(out, v & 0xFFFF);
  PutLe16(out, v >> 16);
}

void PutBe32(Bytes& out, uint32_t v) {
  for (int shift : {24, 16, 8, 0})
    out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutText(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

void SetLe16(Bytes& b, size_t at, uint32_t v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

void SetLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

void SetBe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void PngChunk(Bytes& out, const char* type, const Bytes& data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBe32(out, Crc32(out.data() + start, out.size() - start));
}

Bytes ZlibZeros(uint64_t count) {
  Bytes out = {0x78, 0x01};
  BitWriter bits(out);
  bits.Field(1, 1);  // the final block
  bits.Field(1, 2);  // fixed codes
  uint64_t left = count;
  auto literal_zero = [&] {
    bits.Code(0x30, 8);
    --left;
  };
  literal_zero();
  for (; left >= 258; left -= 258) {
    bits.Code(0xC5, 8);  // length 258
    bits.Code(0, 5);     // distance 1
  }
  while (left > 0) literal_zero();
  bits.Code(0, 7);  // end of block
  bits.Flush();
  PutBe32(out, static_cast<uint32_t>((count % 65521) << 16 | 1));  // Adler-32
  return out;
}

Bytes ZlibStored(const Bytes& data) {
  Bytes out = {0x78, 0x01};
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(data.size() - at, 0xFFFF);
    out.push_back(at + n == data.size() ? 1 : 0);  // final block?, stored
    PutLe16(out, static_cast<uint32_t>(n));
    PutLe16(out, static_cast<uint32_t>(~n & 0xFFFF));
    out.insert(out.end(), data.begin() + static_cast<long>(at),
               data.begin() + static_cast<long>(at + n));
    at += n;
  } while (at < data.size());
  uint32_t a = 1, b = 0;
  for (uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBe32(out, b << 16 | a);  // Adler-32
  return out;
}

std::u16string Utf16Units(std::string_view utf8) {
  std::u16string units;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = [&](size_t k) {
      return static_cast<uint32_t>(static_cast<uint8_t>(utf8[i + k]));
    };
    uint32_t c = b(0);
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < utf8.size()) {
      c = (c & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 |
          (b(3) & 0x3F);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < utf8.size()) {
      c = (c & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < utf8.size()) {
      c = (c & 0x1F) << 6 | (b(1) & 0x3F);
      n = 2;
    }
    if (c >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
    i += n;
  }
  return units;
}

std::string Utf16Bytes(std::u16string_view units, bool big_endian) {
  std::string bytes;
  for (char16_t u : units) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u);
    bytes += big_endian ? hi : lo;
    bytes += big_endian ? lo : hi;
  }
  return bytes;
}

}  // namespace tapestrel::test
