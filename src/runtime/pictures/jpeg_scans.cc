#include "runtime/pictures/jpeg_scans.h"

#include <algorithm>
#include <array>
#include <vector>

#include "runtime/failure/failure.h"

namespace tapestrel {
namespace {

// Codes up to this long are found in one look-up; longer ones bit by bit.
constexpr int kLookBits = 9;

struct Huffman {
  bool defined = false;
  // Canonical codes: for each length, the first code and where its
  // symbols start.
  std::array<int32_t, 17> max_code{};
  std::array<int32_t, 17> offset{};
  std::array<uint8_t, 256> symbols{};
  // By the next kLookBits bits: the code's length << 8 | its symbol, or 0
  // for a longer code.
  std::array<uint16_t, 1 << kLookBits> fast{};
};

struct Component {
  uint8_t id = 0;
  int h = 1, v = 1;
  uint32_t blocks_wide = 0, blocks_high = 0;
  // A bit for each coefficient of each block already known to be nonzero;
  // only refinement scans of AC coefficients need it.
  std::vector<uint64_t> nonzero;
};

// Reads the coded bits after a start-of-scan, taking out stuffed zero bytes,
// a few bytes ahead of need. Past the marker that ends the data it reads
// zeros; taking one of those means the scan is cut.
class Bits {
 public:
  Bits(const uint8_t* data, size_t size, size_t at)
      : data_(data), size_(size), at_(at) {}

  uint32_t Peek(int count) {
    if (count_ < count) Fill();
    return static_cast<uint32_t>(acc_ >> (count_ - count)) &
           ((uint32_t{1} << count) - 1);
  }
  void Skip(int count) {
    count_ -= count;
    if (count_ < padding_) Raise(Err::kInvalidPicture);
  }
  uint32_t Get(int count) {
    if (count == 0) return 0;
    const uint32_t v = Peek(count);
    Skip(count);
    return v;
  }
  uint32_t Bit() { return Get(1); }
  // Bits whose value does not matter here.
  void Drop(int count) {
    if (count_ < count) Fill();
    Skip(count);
  }
  // At a restart marker: the rest of the byte is padding, and nothing but
  // the marker, after any fill bytes, may follow it.
  void Restart() {
    const size_t marker = End();
    if (IsRestart(data_[marker + 1])) {
      at_ = marker + 2;
      acc_ = 0;
      count_ = padding_ = 0;
      ended_ = false;
      return;
    }
    Raise(Err::kInvalidPicture);  // missing: the data broke off before it
  }
  // After the scan's last block: the rest of the byte is padding, and a
  // marker follows. Bytes left over mean the data was damaged into codes
  // that end early (libjpeg warns of them, and shows what it decoded).
  // Returns where the marker's fill bytes, if any, begin.
  size_t End() {
    Skip((count_ - padding_) % 8);
    if (count_ != padding_) Raise(Err::kInvalidPicture);
    size_t at = at_;
    while (at + 1 < size_ && data_[at] == 0xFF && data_[at + 1] == 0xFF) ++at;
    if (at + 1 >= size_ || data_[at] != 0xFF || data_[at + 1] == 0x00)
      Raise(Err::kInvalidPicture);
    return at;
  }
  static bool IsRestart(uint8_t marker) {
    return marker >= 0xD0 && marker <= 0xD7;
  }

 private:
  // A machine word: at least 25 bits after a fill, and no code or value
  // wants more than 16.
  using Word = size_t;
  static constexpr int kWordBits = 8 * sizeof(Word);

  void Fill() {
    while (count_ <= kWordBits - 8) {
      Word byte = 0;
      if (ended_) {
        padding_ += 8;
      } else if (at_ < size_ && data_[at_] != 0xFF) {
        byte = data_[at_++];
      } else if (at_ + 1 < size_ && data_[at_ + 1] == 0x00) {
        byte = 0xFF;
        at_ += 2;
      } else {
        ended_ = true;  // a marker, or the end of the file
        continue;
      }
      acc_ = acc_ << 8 | byte;
      count_ += 8;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t at_;
  Word acc_ = 0;  // the next count_ bits, first in the highest
  int count_ = 0;
  int padding_ = 0;  // the last of them, read past the data's end
  bool ended_ = false;
};

uint8_t Decode(Bits& bits, const Huffman& table) {
  if (!table.defined) Raise(Err::kInvalidPicture);
  const uint16_t hit = table.fast[bits.Peek(kLookBits)];
  if (hit != 0) {
    bits.Skip(hit >> 8);
    return static_cast<uint8_t>(hit);
  }
  for (int length = kLookBits + 1; length <= 16; ++length) {
    const auto code = static_cast<int32_t>(bits.Peek(length));
    if (code <= table.max_code[length]) {
      bits.Skip(length);
      return table.symbols[static_cast<size_t>(code + table.offset[length])];
    }
  }
  Raise(Err::kInvalidPicture);  // no such code
}

uint16_t Be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void DefineTables(const uint8_t* p, size_t length, Huffman (&tables)[2][4]) {
  for (size_t at = 0; at + 17 <= length;) {
    const uint8_t kind = p[at] >> 4, slot = p[at] & 3;
    if (kind > 1) Raise(Err::kInvalidPicture);
    Huffman& t = tables[kind][slot];
    t = Huffman{};
    t.defined = true;
    size_t count = 0;
    int32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
      const uint8_t n = p[at + len];
      t.offset[len] = static_cast<int32_t>(count) - code;
      code += n;
      count += n;
      t.max_code[len] = n > 0 ? code - 1 : -1;
      code <<= 1;
    }
    if (count > 256 || at + 17 + count > length) Raise(Err::kInvalidPicture);
    std::copy(p + at + 17, p + at + 17 + count, t.symbols.begin());
    // Each short code fills the entries of every bit string it begins.
    for (int len = 1; len <= kLookBits; ++len) {
      const int32_t first = t.max_code[len] - p[at + len] + 1;
      for (int32_t c = first; c <= t.max_code[len]; ++c) {
        const auto entry = static_cast<uint16_t>(
            len << 8 | t.symbols[static_cast<size_t>(c + t.offset[len])]);
        const int spread = kLookBits - len;
        // A code past its length's range is a broken table: left to the
        // slow path, which refuses it.
        if (c < 0 || (c >> len) != 0) break;
        std::fill_n(t.fast.begin() + (c << spread), 1 << spread, entry);
      }
    }
    at += 17 + count;
  }
}

struct Scan {
  std::vector<Component*> components;
  std::vector<const Huffman*> dc, ac;
  int start = 0, end = 63, high = 0, low = 0;
  uint32_t restart = 0;
};

class Walker {
 public:
  Walker(const Scan& scan, Bits& bits) : s_(scan), bits_(bits) {}

  void Block(Component& c, size_t index, size_t slot) {
    if (s_.start == 0) {
      if (s_.high != 0) {
        bits_.Bit();  // a DC refinement is one bit
      } else {
        bits_.Drop(Decode(bits_, *s_.dc[slot]) & 15);
      }
      if (s_.end == 0) return;
      AcFirst(index, slot, nullptr, 1);  // sequential: DC and AC together
      return;
    }
    if (s_.high == 0) {
      AcFirst(index, slot, &c, s_.start);
    } else {
      AcRefine(c, index, slot);
    }
  }
  void Restart() { eob_run_ = 0; }

 private:
  void AcFirst(size_t index, size_t slot, Component* c, int k) {
    if (eob_run_ > 0) {
      --eob_run_;
      return;
    }
    for (; k <= s_.end; ++k) {
      const uint8_t rs = Decode(bits_, *s_.ac[slot]);
      const int r = rs >> 4, size = rs & 15;
      if (size != 0) {
        k += r;
        if (c == nullptr) {
          bits_.Drop(size);
        } else {
          // As libjpeg keeps them, whose refinements read a bit for each
          // nonzero one: a run past the band lands beyond it, or on the
          // last, and the value is kept in 16 bits.
          const uint64_t bit = uint64_t{1} << std::min(k, 63);
          if (Coefficient(bits_.Get(size), size) != 0) {
            c->nonzero[index] |= bit;
          } else {
            c->nonzero[index] &= ~bit;
          }
        }
      } else if (r == 15) {
        k += 15;
      } else {
        if (c != nullptr) eob_run_ = (1u << r) - 1 + bits_.Get(r);
        return;
      }
    }
  }

  int16_t Coefficient(uint32_t bits, int size) const {
    const int32_t value = bits >> (size - 1)
                              ? static_cast<int32_t>(bits)
                              : static_cast<int32_t>(bits) - (1 << size) + 1;
    return static_cast<int16_t>(static_cast<uint32_t>(value) << s_.low);
  }

  void AcRefine(Component& c, size_t index, size_t slot) {
    uint64_t& known = c.nonzero[index];
    int k = s_.start;
    if (eob_run_ == 0) {
      for (; k <= s_.end; ++k) {
        const uint8_t rs = Decode(bits_, *s_.ac[slot]);
        int r = rs >> 4;
        const int size = rs & 15;
        if (size == 0 && r != 15) {
          eob_run_ = (1u << r) + bits_.Get(r);
          break;
        }
        if (size != 0) {
          if (size != 1) Raise(Err::kInvalidPicture);
          bits_.Bit();  // the new coefficient's sign
        }
        // Corrections of known coefficients on the way to the r-th zero.
        for (; k <= s_.end; ++k) {
          if (known >> k & 1) {
            bits_.Bit();
          } else if (r-- == 0) {
            break;
          }
        }
        if (size != 0) known |= uint64_t{1} << std::min(k, 63);
      }
    }
    if (eob_run_ > 0) {
      for (; k <= s_.end; ++k)
        if (known >> k & 1) bits_.Bit();
      --eob_run_;
    }
  }

  const Scan& s_;
  Bits& bits_;
  uint32_t eob_run_ = 0;
};

class Picture {
 public:
  void Frame(const uint8_t* p) {
    height_ = Be16(p + 1);
    width_ = Be16(p + 3);
    components_.clear();
    components_.resize(p[5]);
    for (size_t i = 0; i < components_.size(); ++i) {
      components_[i].id = p[6 + 3 * i];
      components_[i].h = std::max(1, p[7 + 3 * i] >> 4);
      components_[i].v = std::max(1, p[7 + 3 * i] & 15);
      h_max_ = std::max(h_max_, components_[i].h);
      v_max_ = std::max(v_max_, components_[i].v);
    }
    for (Component& c : components_) {
      const uint32_t w = (width_ * static_cast<uint32_t>(c.h) + h_max_ - 1) /
                         static_cast<uint32_t>(h_max_);
      const uint32_t h = (height_ * static_cast<uint32_t>(c.v) + v_max_ - 1) /
                         static_cast<uint32_t>(v_max_);
      c.blocks_wide = (w + 7) / 8;
      c.blocks_high = (h + 7) / 8;
    }
  }

  // Returns where the marker after the scan's data begins.
  size_t RunScan(const uint8_t* p, const uint8_t* data, size_t size, size_t at,
                 const Huffman (&tables)[2][4], uint32_t restart) {
    Scan scan;
    scan.restart = restart;
    const size_t n = p[0];
    for (size_t i = 0; i < n; ++i) {
      auto it = std::find_if(
          components_.begin(), components_.end(),
          [&](const Component& c) { return c.id == p[1 + 2 * i]; });
      if (it == components_.end()) Raise(Err::kInvalidPicture);
      scan.components.push_back(&*it);
      scan.dc.push_back(&tables[0][(p[2 + 2 * i] >> 4) & 3]);
      scan.ac.push_back(&tables[1][p[2 + 2 * i] & 3]);
    }
    scan.start = p[1 + 2 * n];
    scan.end = std::min(63, static_cast<int>(p[2 + 2 * n]));
    scan.high = p[3 + 2 * n] >> 4;
    scan.low = p[3 + 2 * n] & 15;
    if (scan.components.empty()) Raise(Err::kInvalidPicture);
    for (Component* c : scan.components)
      if (scan.start > 0 && c->nonzero.empty())
        c->nonzero.assign(size_t{c->blocks_wide} * c->blocks_high, 0);

    Bits bits(data, size, at);
    Walker walker(scan, bits);
    uint32_t units = 0;
    auto next_unit = [&] {
      if (scan.restart != 0 && units > 0 && units % scan.restart == 0) {
        bits.Restart();
        walker.Restart();
      }
      ++units;
    };
    if (scan.components.size() == 1) {
      Component& c = *scan.components[0];
      for (size_t i = 0; i < size_t{c.blocks_wide} * c.blocks_high; ++i) {
        next_unit();
        walker.Block(c, i, 0);
      }
    } else {
      const uint32_t mcu_w = 8 * static_cast<uint32_t>(h_max_),
                     mcu_h = 8 * static_cast<uint32_t>(v_max_);
      const uint32_t mcus_wide = (width_ + mcu_w - 1) / mcu_w;
      const uint32_t mcus_high = (height_ + mcu_h - 1) / mcu_h;
      for (uint32_t my = 0; my < mcus_high; ++my)
        for (uint32_t mx = 0; mx < mcus_wide; ++mx) {
          next_unit();
          for (size_t i = 0; i < scan.components.size(); ++i) {
            Component& c = *scan.components[i];
            for (int y = 0; y < c.v; ++y)
              for (int x = 0; x < c.h; ++x) {
                const size_t bx = size_t{mx} * static_cast<size_t>(c.h) +
                                  static_cast<size_t>(x);
                const size_t by = size_t{my} * static_cast<size_t>(c.v) +
                                  static_cast<size_t>(y);
                // Blocks of the padding past the edge are coded too.
                const size_t index = by < c.blocks_high && bx < c.blocks_wide
                                         ? by * c.blocks_wide + bx
                                         : 0;
                walker.Block(c, index, i);
              }
          }
        }
    }
    return bits.End();
  }

 private:
  uint32_t width_ = 0, height_ = 0;
  int h_max_ = 1, v_max_ = 1;
  std::vector<Component> components_;
};

}  // namespace

void WalkJpegScans(const uint8_t* data, size_t size) {
  Huffman tables[2][4];
  Picture picture;
  uint32_t restart = 0;
  bool framed = false;
  for (size_t at = 2; at + 2 <= size;) {
    // Fill bytes may come before any marker.
    while (at + 2 < size && data[at] == 0xFF && data[at + 1] == 0xFF) ++at;
    const uint8_t marker = data[at + 1];
    if (marker == 0xD9) return;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (at + 4 > size) Raise(Err::kInvalidPicture);
    const size_t length = Be16(data + at + 2);
    if (at + 2 + length > size || length < 2) Raise(Err::kInvalidPicture);
    const uint8_t* p = data + at + 4;
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      if (length < 8 || length < 8u + 3u * p[5]) Raise(Err::kInvalidPicture);
      picture.Frame(p);
      framed = true;
    } else if ((marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 &&
                marker != 0xC8 && marker != 0xCC)) {
      return;  // lossless or arithmetic coded: not walked
    } else if (marker == 0xC4) {
      DefineTables(p, length - 2, tables);
    } else if (marker == 0xDD && length >= 4) {
      restart = Be16(p);
    }
    at += 2 + length;
    if (marker != 0xDA) continue;
    if (!framed || length < 6u + 2u * p[0]) Raise(Err::kInvalidPicture);
    at = picture.RunScan(p, data, size, at, tables, restart);
  }
}

}  // namespace tapestrel
