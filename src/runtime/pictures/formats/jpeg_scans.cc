#include "runtime/pictures/formats/jpeg_scans.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/failure/failure.h"
#include "runtime/pictures/formats/byte_reader.h"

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
  // A bit for each coefficient already known to be nonzero, of each block
  // of the row of units being walked, then one for the padding past the
  // edge: only refinement scans of AC coefficients need it.
  std::vector<uint64_t> nonzero;
};

// The file's bytes as the walk reads them: all at once from memory, or from
// the file a window at a time, the walk going forward and looking back a
// few bytes at most.
class Window {
 public:
  Window(const uint8_t* data, size_t size)
      : size_(size), window_(data), held_(size) {}
  // Another reader of the same bytes, reading `bytes` at once.
  Window(const Window& other, size_t bytes)
      : file_(other.file_),
        base_(other.base_),
        size_(other.size_),
        bytes_(bytes),
        window_(other.file_ == nullptr || other.file_->bytes() != nullptr
                    ? other.window_
                    : nullptr),
        held_(window_ != nullptr ? other.held_ : 0) {}
  Window(const ByteSource& file, uint64_t base, size_t size,
         size_t bytes = kBytes)
      : file_(&file), base_(base), size_(size), bytes_(bytes) {
    if (const uint8_t* bytes = file.bytes()) {
      window_ = bytes + base;
      held_ = size;
    }
  }

  size_t size() const { return size_; }
  // Bytes [at, at + count) in one piece, which the caller has checked are
  // within the size; good until the next call.
  const uint8_t* At(size_t at, size_t count) {
    if (at >= first_ && count <= held_ && at - first_ <= held_ - count)
      return window_ + (at - first_);
    return Fill(at, count);
  }
  uint8_t operator[](size_t at) { return *At(at, 1); }
  // How many bytes from `at` on the window holds in one piece, after a call
  // that asked for `at`.
  size_t HeldFrom(size_t at) const { return first_ + held_ - at; }
  // The first `byte` at or after `at`, or the size for none.
  size_t Find(uint8_t byte, size_t at) {
    while (at < size_) {
      const size_t n = std::min(size_ - at, kPiece);
      const uint8_t* p = At(at, n);
      if (const void* hit = std::memchr(p, byte, n))
        return at + static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
      at += n;
    }
    return size_;
  }

 private:
  static constexpr size_t kBehind = 16, kBytes = size_t{256} << 10,
                          kPiece = size_t{8} << 10;

  [[gnu::noinline]] const uint8_t* Fill(size_t at, size_t count) {
    // A segment is at most 64 KiB; coded data is read a byte at a time.
    const size_t bytes = std::max(bytes_, count + kBehind);
    if (file_ == nullptr) Raise(Err::kInvalidPicture);
    if (buffer_.size() < bytes) buffer_.resize(bytes);
    first_ = at > kBehind ? at - kBehind : 0;
    held_ = std::min(bytes, size_ - first_);
    file_->ReadAll(base_ + first_, buffer_.data(), held_);
    window_ = buffer_.data();
    return window_ + (at - first_);
  }

  const ByteSource* file_ = nullptr;
  uint64_t base_ = 0;
  size_t size_;
  size_t bytes_ = kBytes;  // read at once
  const uint8_t* window_ = nullptr;
  size_t first_ = 0, held_ = 0;  // of the file, in the window
  std::vector<uint8_t> buffer_;
};

// Reads the coded bits after a start-of-scan, taking out stuffed zero bytes,
// a few bytes ahead of need. Past the marker that ends the data it reads
// zeros; taking one of those means the scan is cut.
class Bits {
 public:
  Bits(Window* data, size_t at) : data_(data), size_(data->size()), at_(at) {}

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
    if (IsRestart((*data_)[marker + 1])) {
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
    while (at + 1 < size_ && (*data_)[at] == 0xFF && (*data_)[at + 1] == 0xFF)
      ++at;
    if (at + 1 >= size_ || (*data_)[at] != 0xFF || (*data_)[at + 1] == 0x00)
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

  [[gnu::noinline]] void Fill() {
    while (count_ <= kWordBits - 8) {
      Word byte = 0;
      if (ended_) {
        padding_ += 8;
      } else if (at_ < size_ && Byte(at_) != 0xFF) {
        byte = Byte(at_++);
      } else if (at_ + 1 < size_ && Byte(at_ + 1) == 0x00) {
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

  // The byte at `at`, from the part of the window last asked for.
  uint8_t Byte(size_t at) {
    if (at - held_at_ < held_) return held_bytes_[at - held_at_];
    held_bytes_ = data_->At(at, 1);
    held_at_ = at;
    held_ = data_->HeldFrom(at);
    return *held_bytes_;
  }

  Window* data_;
  size_t size_;
  size_t at_;
  const uint8_t* held_bytes_ = nullptr;
  size_t held_at_ = 0, held_ = 0;
  Word acc_ = 0;  // the next count_ bits, first in the highest
  int count_ = 0;
  int padding_ = 0;  // the last of them, read past the data's end
  bool ended_ = false;
};

// Codes longer than kLookBits, and tables never defined; out of the way
// of the short codes, which are most.
[[gnu::noinline]] uint8_t DecodeLong(Bits& bits, const Huffman& table) {
  if (!table.defined) Raise(Err::kInvalidPicture);
  for (int length = kLookBits + 1; length <= 16; ++length) {
    const auto code = static_cast<int32_t>(bits.Peek(length));
    if (code <= table.max_code[length]) {
      bits.Skip(length);
      return table.symbols[static_cast<size_t>(code + table.offset[length])];
    }
  }
  Raise(Err::kInvalidPicture);  // no such code
}

// An undefined table's look-ups are all 0, so its codes go the long way.
inline uint8_t Decode(Bits& bits, const Huffman& table) {
  const uint16_t hit = table.fast[bits.Peek(kLookBits)];
  if (hit == 0) return DecodeLong(bits, table);
  bits.Skip(hit >> 8);
  return static_cast<uint8_t>(hit);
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
  std::vector<uint8_t> dc_table, ac_table;  // arithmetic coding's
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
  void Restart() {
    bits_.Restart();
    eob_run_ = 0;
  }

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

// The probability estimates of arithmetic coding, as the standard tables
// them: Qe << 16 | the next state after the more probable symbol << 8 |
// whether the less probable one swaps the two << 7 | the next state after
// it. The last state is a fixed even chance.
constexpr uint32_t kEstimates[] = {
    0x5A1D0181, 0x2586020E, 0x11140310, 0x080B0412, 0x03D80514, 0x01DA0617,
    0x00E50719, 0x006F081C, 0x0036091E, 0x001A0A21, 0x000D0B23, 0x00060C09,
    0x00030D0A, 0x00010D0C, 0x5A7F0F8F, 0x3F251024, 0x2CF21126, 0x207C1227,
    0x17B91328, 0x1182142A, 0x0CEF152B, 0x09A1162D, 0x072F172E, 0x055C1830,
    0x04061931, 0x03031A33, 0x02401B34, 0x01B11C36, 0x01441D38, 0x00F51E39,
    0x00B71F3B, 0x008A203C, 0x0068213E, 0x004E223F, 0x003B2320, 0x002C0921,
    0x5AE125A5, 0x484C2640, 0x3A0D2741, 0x2EF12843, 0x261F2944, 0x1F332A45,
    0x19A82B46, 0x15182C48, 0x11772D49, 0x0E742E4A, 0x0BFB2F4B, 0x09F8304D,
    0x0861314E, 0x0706324F, 0x05CD3330, 0x04DE3432, 0x040F3532, 0x03633633,
    0x02D43734, 0x025C3835, 0x01F83936, 0x01A43A37, 0x01603B38, 0x01253C39,
    0x00F63D3A, 0x00CB3E3B, 0x00AB3F3D, 0x008F203D, 0x5B1241C1, 0x4D044250,
    0x412C4351, 0x37D84452, 0x2FE84553, 0x293C4654, 0x23794756, 0x1EDF4857,
    0x1AA94957, 0x174E4A48, 0x14244B48, 0x119C4C4A, 0x0F6B4D4A, 0x0D514E4B,
    0x0BB64F4D, 0x0A40304D, 0x583251D0, 0x4D1C5258, 0x438E5359, 0x3BDD545A,
    0x34EE555B, 0x2EAE565C, 0x299A575D, 0x25164756, 0x557059D8, 0x4CA95A5F,
    0x44D95B60, 0x3E225C61, 0x38245D63, 0x32B45E63, 0x2E17565D, 0x56A860DF,
    0x4F466165, 0x47E56266, 0x41CF6367, 0x3C3D6468, 0x375E5D63, 0x52316669,
    0x4C0F676A, 0x4639686B, 0x415E6367, 0x56276AE9, 0x50E76B6C, 0x4B85676D,
    0x55976D6E, 0x504F6B6F, 0x5A106FEE, 0x55226D70, 0x59EB6FF0, 0x5A1D7171};

// Decodes the binary decisions of arithmetic-coded data. Reaching a marker
// is no fault: the decoder reads zeros on, and an encoder leaves off the
// zero bytes its data would end with. But the decisions those zeros can
// still carry are few: after the last one that took the upper part of its
// interval, an encoder writes at most the three bytes or so that it still
// held. One taken well past the data's end means the data was cut.
class ArithmeticBits {
 public:
  ArithmeticBits(Window* data, size_t at)
      : data_(data), size_(data->size()), at_(at) {}

  // A decision in the context whose state is `state`, adapting it.
  int Decide(uint8_t& state) {
    while (a_ < 0x8000) {
      if (--ct_ < 0) {
        c_ = c_ << 8 | NextByte();
        if ((ct_ += 8) < 0 && ++ct_ == 0) a_ = 0x8000;  // the first two
      }
      a_ <<= 1;
    }
    const uint32_t estimate = kEstimates[state & 0x7F];
    const uint32_t qe = estimate >> 16, after_more = estimate >> 8 & 0xFF,
                   after_less = estimate & 0xFF;
    int more = state >> 7;  // the more probable symbol
    a_ -= qe;
    const int64_t lower = int64_t{a_} << ct_;
    if (c_ >= lower) {
      c_ -= lower;
      zeros_at_upper_ = zeros_;
      // The less probable symbol, unless its part was the larger.
      if (a_ < qe) {
        state = static_cast<uint8_t>((state & 0x80) ^ after_more);
      } else {
        state = static_cast<uint8_t>((state & 0x80) ^ after_less);
        more ^= 1;
      }
      a_ = qe;
    } else if (a_ < 0x8000) {
      if (a_ < qe) {
        state = static_cast<uint8_t>((state & 0x80) ^ after_less);
        more ^= 1;
      } else {
        state = static_cast<uint8_t>((state & 0x80) ^ after_more);
      }
    }
    return more;
  }

  // After the last block of a scan or of a restart interval: where the
  // marker that ends the data begins.
  size_t End() {
    if (zeros_at_upper_ > kZerosAfterTheData) Raise(Err::kInvalidPicture);
    if (marker_ != 0) return marker_;
    // Bytes the decisions did not need; any fill bytes, then the marker.
    for (size_t at = at_; at + 1 < size_; ++at) {
      if ((*data_)[at] != 0xFF) continue;
      while (at + 2 < size_ && (*data_)[at + 1] == 0xFF) ++at;
      if ((*data_)[at + 1] != 0x00) return at;
    }
    Raise(Err::kInvalidPicture);
  }
  // Past the restart marker that must come next; decoding starts afresh.
  void Restart() {
    const size_t marker = End();
    if ((*data_)[marker + 1] < 0xD0 || (*data_)[marker + 1] > 0xD7)
      Raise(Err::kInvalidPicture);
    *this = ArithmeticBits(data_, marker + 2);
  }

 private:
  // An encoder's last bytes (libjpeg's come to three at most), and some to
  // spare: past them, an upper part is taken by chance once in 2^40.
  static constexpr int kZerosAfterTheData = 8;

  uint32_t NextByte() {
    if (marker_ != 0) {
      ++zeros_;
      return 0;
    }
    if (at_ >= size_) Raise(Err::kInvalidPicture);
    const uint8_t byte = (*data_)[at_++];
    if (byte != 0xFF) return byte;
    while (at_ < size_ && (*data_)[at_] == 0xFF) ++at_;  // fill bytes
    if (at_ >= size_) Raise(Err::kInvalidPicture);
    if ((*data_)[at_] == 0x00) {
      ++at_;
      return 0xFF;
    }
    marker_ = at_ - 1;
    ++zeros_;
    return 0;
  }

  Window* data_;
  size_t size_;
  size_t at_;
  int64_t c_ = 0;
  uint32_t a_ = 0;
  int ct_ = -16;       // reads two bytes before the first decision
  size_t marker_ = 0;  // where the marker reached begins, once reached
  int zeros_ = 0;      // read past it
  int zeros_at_upper_ = 0;
};

// The conditioning of each arithmetic coding table (the DAC segment).
struct Conditioning {
  std::array<uint8_t, 16> dc_low{}, dc_high{}, ac_split{};
  Conditioning() {
    dc_high.fill(1);
    ac_split.fill(5);
  }
};

// The decisions of each block, as libjpeg's arithmetic decoder takes them.
class ArithmeticWalker {
 public:
  ArithmeticWalker(const Scan& scan, const Conditioning& conditioning,
                   bool progressive, ArithmeticBits& bits)
      : s_(scan),
        k_(conditioning),
        progressive_(progressive),
        bits_(bits),
        dc_context_(scan.components.size(), 0) {}

  void Block(Component& c, size_t index, size_t slot) {
    if (s_.start == 0) {
      if (progressive_ && s_.high != 0) {
        bits_.Decide(fixed_);  // a DC refinement is one bit
        return;
      }
      Dc(slot);
      if (!progressive_ && s_.end > 0) SequentialAc(slot);
      return;
    }
    if (s_.high == 0) {
      AcFirst(c, index, slot);
    } else {
      AcRefine(c, index, slot);
    }
  }
  void Restart() {
    bits_.Restart();
    for (auto& t : dc_stats_) t.fill(0);
    for (auto& t : ac_stats_) t.fill(0);
    std::fill(dc_context_.begin(), dc_context_.end(), 0);
  }

 private:
  void Dc(size_t slot) {
    const uint8_t table = s_.dc_table[slot];
    auto& stats = dc_stats_[table];
    size_t st = dc_context_[slot];
    if (bits_.Decide(stats[st]) == 0) {
      dc_context_[slot] = 0;
      return;
    }
    const int sign = bits_.Decide(stats[st + 1]);
    st += 2 + static_cast<size_t>(sign);
    uint32_t m = bits_.Decide(stats[st]);
    if (m != 0) {
      st = 20;
      while (bits_.Decide(stats[st])) {
        if ((m <<= 1) == 0x8000) Raise(Err::kInvalidPicture);
        ++st;
      }
    }
    if (m < (1u << k_.dc_low[table]) >> 1) {
      dc_context_[slot] = 0;
    } else if (m > (1u << k_.dc_high[table]) >> 1) {
      dc_context_[slot] = 12 + 4 * static_cast<size_t>(sign);
    } else {
      dc_context_[slot] = 4 + 4 * static_cast<size_t>(sign);
    }
    Magnitude(stats, st + 14, m);
  }

  // The bits of a value below its top one; returns the value.
  template <size_t N>
  uint32_t Magnitude(std::array<uint8_t, N>& stats, size_t st, uint32_t m) {
    uint32_t v = m;
    while (m >>= 1)
      if (bits_.Decide(stats[st])) v |= m;
    return v + 1;
  }

  // A nonzero AC coefficient's sign and value after its position.
  uint32_t AcValue(std::array<uint8_t, 256>& stats, size_t st, int k,
                   uint8_t table, int& sign) {
    sign = bits_.Decide(fixed_);
    st += 2;
    uint32_t m = bits_.Decide(stats[st]);
    if (m != 0 && bits_.Decide(stats[st])) {
      m <<= 1;
      st = k <= k_.ac_split[table] ? 189 : 217;
      while (bits_.Decide(stats[st])) {
        if ((m <<= 1) == 0x8000) Raise(Err::kInvalidPicture);
        ++st;
      }
    }
    return Magnitude(stats, st + 14, m);
  }

  void SequentialAc(size_t slot) {
    const uint8_t table = s_.ac_table[slot];
    auto& stats = ac_stats_[table];
    int k = 0, sign = 0;
    do {
      size_t st = 3 * static_cast<size_t>(k);
      if (bits_.Decide(stats[st])) break;  // the end of the block
      for (;;) {
        ++k;
        if (bits_.Decide(stats[st + 1])) break;
        st += 3;
        if (k >= s_.end) Raise(Err::kInvalidPicture);
      }
      AcValue(stats, st, k, table, sign);
    } while (k < s_.end);
  }

  void AcFirst(Component& c, size_t index, size_t slot) {
    const uint8_t table = s_.ac_table[slot];
    auto& stats = ac_stats_[table];
    for (int k = s_.start; k <= s_.end; ++k) {
      size_t st = 3 * static_cast<size_t>(k - 1);
      if (bits_.Decide(stats[st])) break;  // the end of the band
      while (bits_.Decide(stats[st + 1]) == 0) {
        st += 3;
        if (++k > s_.end) Raise(Err::kInvalidPicture);
      }
      int sign = 0;
      const auto v = static_cast<int32_t>(AcValue(stats, st, k, table, sign));
      // Kept in 16 bits, as libjpeg keeps it; refinements read a bit for
      // each nonzero one.
      const auto coefficient =
          static_cast<int16_t>(static_cast<uint32_t>(sign ? -v : v) << s_.low);
      const uint64_t bit = uint64_t{1} << k;
      if (coefficient != 0) {
        c.nonzero[index] |= bit;
      } else {
        c.nonzero[index] &= ~bit;
      }
    }
  }

  void AcRefine(Component& c, size_t index, size_t slot) {
    auto& stats = ac_stats_[s_.ac_table[slot]];
    uint64_t& known = c.nonzero[index];
    int last = s_.end;  // the band's last coefficient known to be nonzero
    while (last > 0 && !(known >> last & 1)) --last;
    for (int k = s_.start; k <= s_.end; ++k) {
      size_t st = 3 * static_cast<size_t>(k - 1);
      if (k > last && bits_.Decide(stats[st])) break;  // the end of the band
      for (;;) {
        if (known >> k & 1) {
          bits_.Decide(stats[st + 2]);  // a correction
          break;
        }
        if (bits_.Decide(stats[st + 1])) {
          bits_.Decide(fixed_);  // a new coefficient's sign
          known |= uint64_t{1} << k;
          break;
        }
        st += 3;
        if (++k > s_.end) Raise(Err::kInvalidPicture);
      }
    }
  }

  const Scan& s_;
  const Conditioning& k_;
  bool progressive_;
  ArithmeticBits& bits_;
  std::vector<size_t> dc_context_;
  std::array<std::array<uint8_t, 64>, 16> dc_stats_{};
  std::array<std::array<uint8_t, 256>, 16> ac_stats_{};
  uint8_t fixed_ = 113;
};

// The frame's scans, walked together a row of units at a time: each scan's
// data is walked for the blocks of the row, in the scans' order, before
// the next row. A block's coefficients thus go through all its scans
// while it is being walked, and only the row's blocks are remembered, not
// a whole picture's as walking one scan after the other would. Arithmetic-
// coded scans are walked one after the other all the same: where such a
// scan's data ends only its walk tells (its decoder may read on past a
// marker), and the next segment starts there.
class Picture {
 public:
  void Frame(const uint8_t* p, bool one_by_one) {
    Walk();
    one_by_one_ = one_by_one;
    height_ = LoadBe16(p + 1);
    width_ = LoadBe16(p + 3);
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
      const size_t rows = one_by_one ? c.blocks_high : static_cast<size_t>(c.v);
      c.nonzero.assign(size_t{c.blocks_wide} * rows + 1, 0);
    }
  }

  // A scan whose header is `p` and whose data starts at `at`, with the
  // tables as they are now: kept, to be walked with the frame's others.
  // Returns the restart markers its data holds.
  uint64_t Scan(const uint8_t* p, const Window& data, size_t at,
                const Huffman (&tables)[2][4], const Conditioning* arithmetic,
                bool progressive, uint32_t restart) {
    auto kept = std::make_unique<Kept>(data);
    tapestrel::Scan& scan = kept->scan;
    std::copy(&tables[0][0], &tables[0][0] + 8, &kept->tables[0][0]);
    scan.restart = restart;
    const size_t n = p[0];
    for (size_t i = 0; i < n; ++i) {
      auto it = std::find_if(
          components_.begin(), components_.end(),
          [&](const Component& c) { return c.id == p[1 + 2 * i]; });
      if (it == components_.end()) Raise(Err::kInvalidPicture);
      scan.components.push_back(&*it);
      scan.dc.push_back(&kept->tables[0][(p[2 + 2 * i] >> 4) & 3]);
      scan.ac.push_back(&kept->tables[1][p[2 + 2 * i] & 3]);
      scan.dc_table.push_back(p[2 + 2 * i] >> 4);
      scan.ac_table.push_back(p[2 + 2 * i] & 15);
    }
    scan.start = p[1 + 2 * n];
    scan.end = std::min(63, static_cast<int>(p[2 + 2 * n]));
    scan.high = p[3 + 2 * n] >> 4;
    scan.low = p[3 + 2 * n] & 15;
    if (scan.components.empty()) Raise(Err::kInvalidPicture);
    if (arithmetic != nullptr) {
      kept->conditioning = *arithmetic;
      kept->arithmetic.emplace(&kept->window, at);
      kept->arithmetic_walker.emplace(scan, kept->conditioning, progressive,
                                      *kept->arithmetic);
    } else {
      kept->bits.emplace(&kept->window, at);
      kept->walker.emplace(scan, *kept->bits);
    }
    kept_.push_back(std::move(kept));
    if (restart == 0) return 0;
    uint64_t units;
    if (scan.components.size() == 1) {
      const Component& c = *scan.components[0];
      units = uint64_t{c.blocks_wide} * c.blocks_high;
    } else {
      const uint32_t mcu_w = 8 * static_cast<uint32_t>(h_max_),
                     mcu_h = 8 * static_cast<uint32_t>(v_max_);
      units = uint64_t{(width_ + mcu_w - 1) / mcu_w} *
              ((height_ + mcu_h - 1) / mcu_h);
    }
    return units == 0 ? 0 : (units - 1) / restart;
  }

  // Walks the scans kept: each must end where its data does. Returns where
  // the marker after the last one's data begins.
  size_t Walk() {
    const uint32_t unit_h = 8 * static_cast<uint32_t>(v_max_);
    const uint32_t rows = (height_ + unit_h - 1) / unit_h;
    for (uint32_t row = 0; row < rows && !kept_.empty(); ++row) {
      if (!one_by_one_)
        for (Component& c : components_)
          std::fill(c.nonzero.begin(), c.nonzero.end(), 0);
      for (auto& k : kept_) {
        if (k->walker)
          WalkRow(*k, *k->walker, row);
        else
          WalkRow(*k, *k->arithmetic_walker, row);
      }
    }
    size_t end = 0;
    for (auto& k : kept_) end = k->bits ? k->bits->End() : k->arithmetic->End();
    kept_.clear();
    return end;
  }
  bool one_by_one() const { return one_by_one_; }

 private:
  struct Kept {
    explicit Kept(const Window& data) : window(data, kScanBytes) {}
    // Each scan's data read a little at a time from the file, beside the
    // others'.
    static constexpr size_t kScanBytes = size_t{32} << 10;
    tapestrel::Scan scan;
    Huffman tables[2][4];
    Conditioning conditioning;
    Window window;
    std::optional<Bits> bits;
    std::optional<Walker> walker;
    std::optional<ArithmeticBits> arithmetic;
    std::optional<ArithmeticWalker> arithmetic_walker;
    uint32_t units = 0;
  };

  // The scan's blocks in the row of units `row`, in its order, in restart
  // intervals.
  template <class BlockWalker>
  void WalkRow(Kept& k, BlockWalker& walker, uint32_t row) {
    const tapestrel::Scan& scan = k.scan;
    auto next_unit = [&] {
      if (scan.restart != 0 && k.units > 0 && k.units % scan.restart == 0)
        walker.Restart();
      ++k.units;
    };
    if (scan.components.size() == 1) {
      Component& c = *scan.components[0];
      const uint32_t v = static_cast<uint32_t>(c.v);
      const uint32_t first = one_by_one_ ? 0 : row * v;
      for (uint32_t by = row * v; by < (row + 1) * v && by < c.blocks_high;
           ++by)
        for (uint32_t bx = 0; bx < c.blocks_wide; ++bx) {
          next_unit();
          walker.Block(c, size_t{by - first} * c.blocks_wide + bx, 0);
        }
      return;
    }
    const uint32_t mcu_w = 8 * static_cast<uint32_t>(h_max_);
    const uint32_t mcus_wide = (width_ + mcu_w - 1) / mcu_w;
    for (uint32_t mx = 0; mx < mcus_wide; ++mx) {
      next_unit();
      for (size_t i = 0; i < scan.components.size(); ++i) {
        Component& c = *scan.components[i];
        for (int y = 0; y < c.v; ++y)
          for (int x = 0; x < c.h; ++x) {
            const size_t bx =
                size_t{mx} * static_cast<size_t>(c.h) + static_cast<size_t>(x);
            const size_t first =
                one_by_one_ ? 0 : size_t{row} * static_cast<size_t>(c.v);
            const size_t by =
                size_t{row} * static_cast<size_t>(c.v) + static_cast<size_t>(y);
            // Blocks of the padding past the edge are coded too.
            const size_t index = by < c.blocks_high && bx < c.blocks_wide
                                     ? (by - first) * c.blocks_wide + bx
                                     : c.nonzero.size() - 1;
            walker.Block(c, index, i);
          }
      }
    }
  }

  uint32_t width_ = 0, height_ = 0;
  int h_max_ = 1, v_max_ = 1;
  bool one_by_one_ = false;
  std::vector<Component> components_;
  std::vector<std::unique_ptr<Kept>> kept_;
};

}  // namespace

namespace {

// Where the marker after a scan's coded data begins, the data holding
// `restarts` restart markers: the first after them that is no stuffed byte
// and no fill byte. A walk of the data ends there, where it holds what it
// should; the file's end for none, whose scan's walk then says what is
// missing.
size_t DataEnd(Window& data, size_t at, uint64_t restarts) {
  const size_t size = data.size();
  for (;;) {
    at = data.Find(0xFF, at);
    if (at + 1 >= size) return size;
    const uint8_t code = data[at + 1];
    const bool restart = code >= 0xD0 && code <= 0xD7;
    if (code == 0x00 || (restart && restarts > 0)) {
      restarts -= restart;
      at += 2;
    } else if (code == 0xFF) {
      ++at;
    } else {
      return at;
    }
  }
}

void Walk(Window& data) {
  Huffman tables[2][4];
  Conditioning conditioning;
  Picture picture;
  uint32_t restart = 0;
  bool framed = false, arithmetic = false, progressive = false;
  const size_t size = data.size();
  for (size_t at = 2; at + 2 <= size;) {
    // Fill bytes may come before any marker.
    while (at + 2 < size && data[at] == 0xFF && data[at + 1] == 0xFF) ++at;
    const uint8_t marker = data[at + 1];
    if (marker == 0xD9) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (at + 4 > size) Raise(Err::kInvalidPicture);
    const size_t length = LoadBe16(data.At(at + 2, 2));
    if (at + 2 + length > size || length < 2) Raise(Err::kInvalidPicture);
    // The segment, good until the walk reads on.
    const uint8_t* p = data.At(at + 4, length - 2);
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 ||
        marker == 0xCA) {
      if (length < 8 || length < 8u + 3u * p[5]) Raise(Err::kInvalidPicture);
      arithmetic = marker >= 0xC9;
      picture.Frame(p, arithmetic);
      framed = true;
      progressive = marker == 0xC2 || marker == 0xCA;
    } else if ((marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 &&
                marker != 0xC8 && marker != 0xCC)) {
      break;  // lossless or hierarchical: not walked from here on
    } else if (marker == 0xC4) {
      DefineTables(p, length - 2, tables);
    } else if (marker == 0xCC) {
      for (size_t i = 0; i + 2 <= length - 2; i += 2) {
        const uint8_t table = p[i] & 15, value = p[i + 1];
        if (p[i] >> 4 == 0) {
          conditioning.dc_low[table] = value & 15;
          conditioning.dc_high[table] = value >> 4;
        } else {
          conditioning.ac_split[table] = value;
        }
      }
    } else if (marker == 0xDD && length >= 4) {
      restart = LoadBe16(p);
    }
    at += 2 + length;
    if (marker != 0xDA) continue;
    if (!framed || length < 6u + 2u * p[0]) Raise(Err::kInvalidPicture);
    const uint64_t restarts =
        picture.Scan(p, data, at, tables, arithmetic ? &conditioning : nullptr,
                     progressive, restart);
    at = picture.one_by_one() ? picture.Walk() : DataEnd(data, at, restarts);
  }
  picture.Walk();
}

}  // namespace

void WalkJpegScans(const uint8_t* data, size_t size) {
  Window window(data, size);
  Walk(window);
}

void WalkJpegScans(const ByteSource& file, uint64_t at, size_t size) {
  Window window(file, at, size);
  Walk(window);
}

}  // namespace tapestrel
