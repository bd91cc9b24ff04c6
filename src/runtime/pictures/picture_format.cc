#include "runtime/pictures/picture_format.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "runtime/failure/failure.h"

namespace tapestrel {
namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool Has(size_t offset, size_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  bool StartsWith(const char* magic, size_t count) const {
    return Has(0, count) && std::memcmp(data_, magic, count) == 0;
  }
  // Reads past the end raise the invalid-picture failure: such a file is
  // truncated.
  uint8_t U8(size_t at) const {
    Need(at, 1);
    return data_[at];
  }
  uint16_t Le16(size_t at) const {
    Need(at, 2);
    return static_cast<uint16_t>(data_[at] | data_[at + 1] << 8);
  }
  uint32_t Le32(size_t at) const {
    Need(at, 4);
    return data_[at] | data_[at + 1] << 8 | data_[at + 2] << 16 |
           static_cast<uint32_t>(data_[at + 3]) << 24;
  }
  uint16_t Be16(size_t at) const {
    Need(at, 2);
    return static_cast<uint16_t>(data_[at] << 8 | data_[at + 1]);
  }
  uint32_t Be32(size_t at) const {
    Need(at, 4);
    return static_cast<uint32_t>(data_[at]) << 24 | data_[at + 1] << 16 |
           data_[at + 2] << 8 | data_[at + 3];
  }

  // The offset of the next `byte` at or after `from`; truncated if none.
  size_t Find(uint8_t byte, size_t from) const {
    Need(from, 1);
    const void* hit = std::memchr(data_ + from, byte, size_ - from);
    if (hit == nullptr) Raise(Err::kInvalidPicture);
    return static_cast<size_t>(static_cast<const uint8_t*>(hit) - data_);
  }

 private:
  void Need(size_t at, size_t count) const {
    if (!Has(at, count)) Raise(Err::kInvalidPicture);
  }

  const uint8_t* data_;
  size_t size_;
};

void CheckPixels(uint64_t width, uint64_t height) {
  // Both factors are below 2^32, so the product cannot wrap.
  if (width * height > kMaxPicturePixels) Raise(Err::kOutOfMemory);
}

uint64_t Magnitude(int32_t v) {
  const int64_t wide = v;
  return static_cast<uint64_t>(wide < 0 ? -wide : wide);
}

// Run-length data must reach its end-of-bitmap code within the file.
void WalkRunLengths(const Bytes& b, size_t at, bool four_bit) {
  for (;;) {
    const uint8_t count = b.U8(at), code = b.U8(at + 1);
    at += 2;
    if (count > 0 || code == 0) continue;  // a run, or the end of a line
    if (code == 1) return;
    if (code == 2) {
      at += 2;  // a move by dx, dy
      continue;
    }
    size_t bytes = four_bit ? (code + 1u) / 2 : code;  // literal pixels
    bytes += bytes & 1;
    if (!b.Has(at, bytes)) Raise(Err::kInvalidPicture);
    at += bytes;
  }
}

// The BMP decoder sizes buffers from the header size and the data offset
// before it looks at the picture's size, and takes missing rows silently.
void VetBmp(const Bytes& b) {
  const uint32_t header = b.Le32(14);
  constexpr uint32_t kKnown[] = {12, 40, 52, 56, 64, 108, 124};
  if (std::find(std::begin(kKnown), std::end(kKnown), header) ==
      std::end(kKnown))
    Raise(Err::kInvalidPicture);
  const uint32_t offset = b.Le32(10);
  if (!b.Has(0, 14 + header) || offset > b.size()) Raise(Err::kInvalidPicture);

  const bool os2 = header == 12;
  const int32_t width =
      os2 ? static_cast<int16_t>(b.Le16(18)) : static_cast<int32_t>(b.Le32(18));
  const int32_t height =
      os2 ? static_cast<int16_t>(b.Le16(20)) : static_cast<int32_t>(b.Le32(22));
  const uint32_t bits = b.Le16(os2 ? 24 : 28);
  const uint32_t compression = os2 ? 0 : b.Le32(30);
  if (width <= 0 || height == 0) Raise(Err::kInvalidPicture);
  CheckPixels(static_cast<uint64_t>(width), Magnitude(height));
  // The decoder buffers the whole palette it is told of before reading it.
  const uint32_t colors = os2 ? 0 : b.Le32(46);
  if (bits <= 8 && colors > (1u << bits)) Raise(Err::kInvalidPicture);
  if (colors > b.size() / 4 ||
      !b.Has(14 + header, static_cast<size_t>(colors) * 4))
    Raise(Err::kInvalidPicture);

  const size_t start = std::max<size_t>(offset, 14 + header);
  if (compression == 1 || compression == 2) {
    WalkRunLengths(b, start, compression == 2);
  } else if (compression == 0 || compression == 3) {
    const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    if (stride * Magnitude(height) > b.size() - start)
      Raise(Err::kInvalidPicture);
  }
}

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

// The PNG decoder takes a file cut short after some of its rows, so the
// chunks must run whole up to the end chunk. It also allocates the whole
// picture before reading any data, so image data too short to inflate to
// the picture's rows is refused here: deflate codes at most 258 bytes in
// two bits, 1032 bytes per byte.
void VetPng(const Bytes& b) {
  if (b.Be32(8) != 13 || b.Be32(12) != 0x49484452)  // "IHDR"
    Raise(Err::kInvalidPicture);
  const uint64_t width = b.Be32(16), height = b.Be32(20);
  CheckPixels(width, height);
  const uint64_t row_bytes = (width * PngBitsPerPixel(b.U8(24), b.U8(25)) + 7) / 8;
  uint64_t data = 0;
  for (size_t at = 8;;) {
    const uint64_t length = b.Be32(at);
    const uint32_t type = b.Be32(at + 4);
    if (length > 0x7FFFFFFF || !b.Has(at, 12 + length))
      Raise(Err::kInvalidPicture);
    if (type == 0x49444154) data += length;  // "IDAT"
    if (type == 0x49454E44) break;           // "IEND"
    at += 12 + length;
  }
  if (row_bytes * height > 1032 * data) Raise(Err::kInvalidPicture);
}

bool IsFrameStart(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
         marker != 0xCC;
}

// The JPEG decoder pads a file cut short with grey, so the markers must run
// up to the end-of-image marker; it leaves a component that no scan brings
// grey too. Each scan costs a pass over the whole picture: their number is
// bounded.
void VetJpeg(const Bytes& b) {
  std::vector<uint8_t> components, scanned;
  int scans = 0;
  for (size_t at = 2;;) {
    if (b.U8(at) != 0xFF) Raise(Err::kInvalidPicture);
    while (b.U8(at) == 0xFF) ++at;  // fill bytes
    const uint8_t marker = b.U8(at++);
    if (marker == 0xD9) break;
    if (marker == 0x00) Raise(Err::kInvalidPicture);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    const uint16_t length = b.Be16(at);
    if (length < 2) Raise(Err::kInvalidPicture);
    if (IsFrameStart(marker)) {
      CheckPixels(b.Be16(at + 5), b.Be16(at + 3));
      components.clear();
      for (size_t i = 0, n = b.U8(at + 7); i < n; ++i)
        components.push_back(b.U8(at + 8 + 3 * i));
    }
    if (marker == 0xDA) {
      if (++scans > kMaxJpegScans) Raise(Err::kInvalidPicture);
      const size_t n = b.U8(at + 2);
      const bool first_dc = b.U8(at + 3 + 2 * n) == 0 &&
                            (b.U8(at + 5 + 2 * n) >> 4) == 0;
      // A progressive picture's components come with their DC scans.
      for (size_t i = 0; i < n && first_dc; ++i)
        scanned.push_back(b.U8(at + 3 + 2 * i));
    }
    at += length;
    if (marker != 0xDA) continue;
    // Coded data: a 0xFF in it is followed by 0 or a restart marker.
    for (;;) {
      at = b.Find(0xFF, at);
      const uint8_t next = b.U8(at + 1);
      if (next != 0 && (next < 0xD0 || next > 0xD7)) break;
      at += 2;
    }
  }
  if (components.empty()) Raise(Err::kInvalidPicture);
  for (uint8_t id : components)
    if (std::find(scanned.begin(), scanned.end(), id) == scanned.end())
      Raise(Err::kInvalidPicture);
}

size_t SkipSubBlocks(const Bytes& b, size_t at) {
  for (;;) {
    const uint8_t n = b.U8(at++);
    if (n == 0) return at;
    at += n;
  }
}

size_t ColorTableBytes(uint8_t flags) {
  return (flags & 0x80) ? size_t{3} << ((flags & 7) + 1) : 0;
}

// Only the first frame is drawn, so the decoders see the file up to its end
// and a trailer: they would otherwise read every frame, in time that grows
// with the square of their number. The picture is the logical screen, the
// frame cut to it; but the frame's indices are allocated whole, which aborts
// the process when that fails, and a frame without pixels makes a decoder
// complain on standard error.
void VetGif(uint8_t* data, const Bytes& b, VettedPicture& vetted) {
  uint64_t width = b.Le16(6), height = b.Le16(8);
  if (width == 0 || height == 0) Raise(Err::kInvalidPicture);
  CheckPixels(width, height);
  vetted.width = static_cast<int32_t>(width);
  vetted.height = static_cast<int32_t>(height);
  size_t at = 13 + ColorTableBytes(b.U8(10));
  for (;;) {
    const uint8_t block = b.U8(at++);
    if (block == 0x21) {
      at = SkipSubBlocks(b, at + 1);
      continue;
    }
    if (block != 0x2C) Raise(Err::kInvalidPicture);  // a trailer too: no frame
    const uint16_t left = b.Le16(at), top = b.Le16(at + 2);
    if (b.Le16(at + 4) == 0 || b.Le16(at + 6) == 0) Raise(Err::kInvalidPicture);
    width = std::max<uint64_t>(width, uint64_t{left} + b.Le16(at + 4));
    height = std::max<uint64_t>(height, uint64_t{top} + b.Le16(at + 6));
    CheckPixels(width, height);
    at += 9 + ColorTableBytes(b.U8(at + 8));
    at = SkipSubBlocks(b, at + 1);  // after the LZW code size
    b.U8(at);  // what follows the frame, a trailer at least
    data[at] = 0x3B;
    vetted.size = at + 1;
    vetted.frame_left = left;
    vetted.frame_top = top;
    return;
  }
}

size_t MaskStride(uint64_t width, uint32_t bits) {
  return static_cast<size_t>((width * bits + 31) / 32 * 4);
}

struct IconChoice {
  size_t entry = 0;
  uint64_t pixels = 0;
  uint32_t bits = 0;
  bool png = false;
};

// A PNG entry is vetted as the PNG file it is.
void VetIconPng(const Bytes& b, size_t entry, IconChoice& it) {
  const uint32_t offset = b.Le32(entry + 12), size = b.Le32(entry + 8);
  if (!b.Has(offset, size)) Raise(Err::kInvalidPicture);
  const Bytes png(b.data() + offset, size);
  VetPng(png);
  it.pixels = uint64_t{png.Be32(16)} * png.Be32(20);
  it.bits = static_cast<uint32_t>(PngBitsPerPixel(png.U8(24), png.U8(25)));
  it.png = true;
}

// The icon decoder trusts the bitmap header of its entry (it asserts on some
// sizes) and fills missing rows silently, so each entry must be sane and
// complete. One that is compressed otherwise is no candidate.
bool VetIconBitmap(const Bytes& b, size_t entry, IconChoice& it) {
  const uint32_t offset = b.Le32(entry + 12);
  if (!b.Has(offset, 40)) Raise(Err::kInvalidPicture);
  if (b.Le32(offset + 16) != 0) return false;
  const int32_t width = static_cast<int32_t>(b.Le32(offset + 4));
  const int32_t height = static_cast<int32_t>(b.Le32(offset + 8));
  const uint32_t bits = b.Le16(offset + 14);
  const uint32_t colors = b.Le32(offset + 32);
  if (b.Le32(offset) != 40 || width <= 0 || width > 0xFFFF || height < 2 ||
      height > 0x1FFFE)
    Raise(Err::kInvalidPicture);
  const uint64_t rows = static_cast<uint64_t>(height) / 2;
  CheckPixels(static_cast<uint64_t>(width), rows);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
      bits != 32)
    Raise(Err::kInvalidPicture);
  if (colors > 256 || (bits <= 8 && colors > (1u << bits)))
    Raise(Err::kInvalidPicture);
  const uint64_t palette = 4 * static_cast<uint64_t>(colors != 0 ? colors
                                                     : bits <= 8 ? 1u << bits
                                                                 : 0);
  const uint64_t per_row = MaskStride(width, bits) + MaskStride(width, 1);
  const uint64_t body = 40 + palette + rows * per_row;
  if (body > b.size() - offset) Raise(Err::kInvalidPicture);
  it.pixels = static_cast<uint64_t>(width) * rows;
  it.bits = bits;
  return true;
}

// Decoders differ in which entry they take (the first, the largest, or
// only those they can read), so the choice is made here, once, for all.
// The largest shows the most of the picture at its own size.
void VetIcon(uint8_t* data, const Bytes& b, VettedPicture& vetted) {
  const uint16_t count = b.Le16(4);
  if (count == 0) Raise(Err::kInvalidPicture);
  std::optional<IconChoice> best;
  for (size_t i = 0; i < count; ++i) {
    IconChoice it;
    it.entry = 6 + 16 * i;
    const uint32_t offset = b.Le32(it.entry + 12);
    if (b.Has(offset, 8) &&
        std::memcmp(b.data() + offset, "\x89PNG\r\n\x1a\n", 8) == 0) {
      VetIconPng(b, it.entry, it);
    } else if (!VetIconBitmap(b, it.entry, it)) {
      continue;
    }
    if (!best || it.pixels > best->pixels ||
        (it.pixels == best->pixels && it.bits > best->bits))
      best = it;
  }
  if (!best) Raise(Err::kInvalidPicture);
  if (best->png) {
    vetted.format = PictureFormat::kPng;
    vetted.offset = b.Le32(best->entry + 12);
    vetted.size = b.Le32(best->entry + 8);
    return;
  }
  std::memmove(data + 6, data + best->entry, 16);
  data[4] = 1;
  data[5] = 0;
}

}  // namespace

VettedPicture VetPicture(uint8_t* data, size_t size) {
  const Bytes b(data, size);
  VettedPicture vetted{PictureFormat::kBmp, 0, size};
  if (b.StartsWith("\x89PNG\r\n\x1a\n", 8)) {
    VetPng(b);
    vetted.format = PictureFormat::kPng;
  } else if (b.StartsWith("\xFF\xD8\xFF", 3)) {
    VetJpeg(b);
    vetted.format = PictureFormat::kJpeg;
  } else if (b.StartsWith("GIF87a", 6) || b.StartsWith("GIF89a", 6)) {
    vetted.format = PictureFormat::kGif;
    VetGif(data, b, vetted);
  } else if (b.StartsWith("BM", 2)) {
    VetBmp(b);
  } else if (b.StartsWith("\0\0\1\0", 4) || b.StartsWith("\0\0\2\0", 4)) {
    // Icons and cursors share one layout; only the type word differs.
    vetted.format = PictureFormat::kIcon;
    VetIcon(data, b, vetted);
  } else {
    Raise(Err::kInvalidPicture);
  }
  return vetted;
}

}  // namespace tapestrel
