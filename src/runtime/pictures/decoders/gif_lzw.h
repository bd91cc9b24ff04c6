// A GIF frame's LZW codes decoded to colour indices as they are wanted, a
// row or a few at a time, in time linear in the indices. Damaged data ends
// the indices where GdkPixbuf's decoder ends them, without a failure: at
// the end code, at a code beyond the table, or where the data runs out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tapestrel {

class GifLzw {
 public:
  // The minimum code size the frame's data starts with, below 12.
  explicit GifLzw(int min_code_size);

  // Up to `count` indices into `out`, from the bytes [in, end), which are
  // taken as they are needed: `in` is left after the last one taken. Fewer
  // than `count` when the codes end or the bytes run out; then ended()
  // tells which.
  size_t Decode(const uint8_t*& in, const uint8_t* end, uint8_t* out,
                size_t count);
  // No index comes after these, whatever bytes follow.
  bool ended() const { return ended_; }

 private:
  static constexpr int kMaxCodes = 4096;

  // Emits code's string, or what of it fits, keeping the rest.
  size_t Emit(uint32_t code, uint8_t* out, size_t room);

  int min_size_;
  uint32_t clear_, end_code_;
  int size_;       // of the next code, in bits
  uint32_t next_;  // the next code the table takes
  uint32_t last_;  // the code before, the clear code at first
  bool ended_ = false;
  uint64_t bits_ = 0;  // read, not yet taken, least significant first
  int count_ = 0;
  // A string that did not fit where it was emitted: pending_[at_, length_).
  uint16_t at_ = 0, length_ = 0;
  // Each code's string: its code without its last index, that index, its
  // first index and its length.
  uint16_t prefix_[kMaxCodes];
  uint8_t last_index_[kMaxCodes];
  uint8_t first_index_[kMaxCodes];
  uint16_t length_of_[kMaxCodes];
  uint8_t pending_[kMaxCodes];
};

}  // namespace tapestrel
