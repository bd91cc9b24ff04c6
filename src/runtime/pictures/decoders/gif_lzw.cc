#include "runtime/pictures/decoders/gif_lzw.h"

#include <algorithm>
#include <cstring>

namespace tapestrel {

GifLzw::GifLzw(int min_code_size)
    : min_size_(min_code_size),
      clear_(1u << min_code_size),
      end_code_(clear_ + 1),
      size_(min_code_size + 1),
      next_(end_code_ + 1),
      last_(clear_) {
  // The first codes stand for themselves, cut to a byte past 255 as
  // GdkPixbuf's table holds them.
  for (uint32_t i = 0; i <= end_code_; ++i) {
    prefix_[i] = 0;
    last_index_[i] = first_index_[i] = static_cast<uint8_t>(i);
    length_of_[i] = 1;
  }
}

size_t GifLzw::Decode(const uint8_t*& in, const uint8_t* end, uint8_t* out,
                      size_t count) {
  size_t done = 0;
  if (at_ < length_) {
    const size_t n = std::min<size_t>(length_ - at_, count);
    std::memcpy(out, pending_ + at_, n);
    at_ = static_cast<uint16_t>(at_ + n);
    done = n;
  }
  while (done < count && !ended_) {
    while (count_ < size_) {
      if (in == end) return done;
      bits_ |= uint64_t{*in++} << count_;
      count_ += 8;
    }
    const auto code = static_cast<uint32_t>(bits_ & ((1u << size_) - 1));
    bits_ >>= size_;
    count_ -= size_;
    if (code == end_code_) {
      ended_ = true;
      break;
    }
    if (code == clear_) {
      next_ = end_code_ + 1;
      size_ = min_size_ + 1;
      last_ = clear_;
      continue;
    }
    // The code after a clear adds nothing; a full table takes no more, and
    // its codes stay as long as they were.
    if (last_ != clear_ && next_ < kMaxCodes) {
      const uint32_t ending = code < next_ ? code : last_;
      prefix_[next_] = static_cast<uint16_t>(last_);
      last_index_[next_] = first_index_[ending];
      first_index_[next_] = first_index_[last_];
      length_of_[next_] = static_cast<uint16_t>(length_of_[last_] + 1);
      ++next_;
      if (next_ == (1u << size_) && size_ < 12) ++size_;
    }
    if (code >= next_) {  // a code the table does not hold: the end
      ended_ = true;
      break;
    }
    done += Emit(code, out + done, count - done);
    last_ = code;
  }
  return done;
}

size_t GifLzw::Emit(uint32_t code, uint8_t* out, size_t room) {
  const size_t length = length_of_[code];
  uint8_t* to = length <= room ? out : pending_;
  for (size_t i = length; i-- > 0;) {
    to[i] = last_index_[code];
    code = prefix_[code];
  }
  if (to == out) return length;
  std::memcpy(out, pending_, room);
  at_ = static_cast<uint16_t>(room);
  length_ = static_cast<uint16_t>(length);
  return room;
}

}  // namespace tapestrel
