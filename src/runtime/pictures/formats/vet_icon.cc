#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/pictures/formats/format_check.h"

namespace tapestrel::formats {
namespace {

size_t MaskStride(uint64_t width, uint32_t bits) {
  return static_cast<size_t>((width * bits + 31) / 32 * 4);
}

struct IconChoice {
  size_t entry = 0;
  uint64_t pixels = 0;
  uint32_t bits = 0;
  bool png = false;
};

// The chains of PNG chunks walked so far: the entries may share their
// bytes, whole or from some chunk on. What a chain holds from a chunk on
// is kept for the chunk each walk starts at and every 64th after it, so a
// walk that joins an earlier chain meets a kept chunk within 64: each chunk
// is walked about once however many entries reach it, in little memory.
class PngChains {
 public:
  explicit PngChains(const ByteReader& b) : b_(b) {}

  // The chunks from the one at `at` up to the end chunk, all after the
  // header.
  PngChunks From(size_t at) {
    std::vector<std::pair<size_t, uint64_t>> kept;  // a chunk, data before it
    uint64_t data = 0;
    PngChunks tail;
    for (size_t walked = 0;; ++walked) {
      if (auto known = known_.find(at); known != known_.end()) {
        tail = known->second;
        break;
      }
      if (walked % 64 == 0) kept.push_back({at, data});
      const PngChunk c = ReadPngChunk(b_, at);
      if (c.type == kPngHeader) Raise(Err::kInvalidPicture);
      if (c.type == kPngData) data += c.length;
      if (c.type == kPngEnd) {
        tail = {c.next, 0};
        break;
      }
      at = c.next;
    }
    const uint64_t total = data + tail.data;
    for (const auto& [chunk, before] : kept)
      known_[chunk] = {tail.end, total - before};
    return {tail.end, total};
  }

 private:
  const ByteReader& b_;
  std::unordered_map<size_t, PngChunks> known_;
};

// A PNG entry is vetted as the PNG file it is.
void VetIconPng(const ByteReader& b, size_t entry, PngChains& chains,
                IconChoice& it) {
  const uint32_t offset = b.Le32(entry + 12), size = b.Le32(entry + 8);
  if (!b.Has(offset, size)) Raise(Err::kInvalidPicture);
  const PngHeader h = VetPngHeader(ByteReader(b.data() + offset, size));
  // The chunks as the entry's own walk would find them: it fails where
  // they run past its end.
  PngChunks chunks = chains.From(size_t{offset} + 33);  // after the header
  if (chunks.end > size_t{offset} + size) Raise(Err::kInvalidPicture);
  VetPngData(h, chunks);
  it.pixels = uint64_t{h.width} * h.height;
  it.bits = h.bits;
  it.png = true;
}

// The icon decoder trusts the bitmap header of its entry (it asserts on some
// sizes) and fills missing rows silently, so each entry must be sane and
// complete. One that is compressed otherwise is no candidate.
bool VetIconBitmap(const ByteReader& b, size_t entry, IconChoice& it) {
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

}  // namespace

// Decoders differ in which entry they take (the first, the largest, or
// only those they can read), so the choice is made here, once, for all.
// The largest shows the most of the picture at its own size.
void VetIcon(uint8_t* data, const ByteReader& b, VettedPicture& vetted) {
  // The directory is rewritten in memory: an icon is vetted whole.
  if (data == nullptr) Raise(Err::kInvalidPicture);
  const uint16_t count = b.Le16(4);
  if (count == 0) Raise(Err::kInvalidPicture);
  // An entry may be a PNG file, known by the PNG row's signature.
  const std::string_view png = RowOf(PictureFormat::kPng).signatures.front();
  std::optional<IconChoice> best;
  PngChains chains(b);
  for (size_t i = 0; i < count; ++i) {
    IconChoice it;
    it.entry = 6 + 16 * i;
    const uint32_t offset = b.Le32(it.entry + 12);
    if (b.Holds(offset, png.data(), png.size())) {
      VetIconPng(b, it.entry, chains, it);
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
    // Only the picture's entry is decoded, and checked as a PNG file is.
    CheckPngChecksums(ByteReader(data + vetted.offset, vetted.size),
                      vetted.checks);
    return;
  }
  std::memmove(data + 6, data + best->entry, 16);
  data[4] = 1;
  data[5] = 0;
}

}  // namespace tapestrel::formats
