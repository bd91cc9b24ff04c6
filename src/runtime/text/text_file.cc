#include "runtime/text/text_file.h"

#include <cstring>
#include <string_view>

#include "runtime/failure/failure.h"
#include "runtime/text/code_page.h"

namespace tapestrel {
namespace {

constexpr size_t kBufferSize = 64 * 1024;
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

// The first CR or LF, by memchr: fast over the long run of a line that is
// only read past, where the byte loop of a short line would crawl.
const char* FindLineEnd(const char* p, const char* end) {
  const size_t n = static_cast<size_t>(end - p);
  const auto* lf = static_cast<const char*>(std::memchr(p, '\n', n));
  const auto* cr = static_cast<const char*>(
      std::memchr(p, '\r', lf ? static_cast<size_t>(lf - p) : n));
  return cr ? cr : lf ? lf : end;
}

}  // namespace

void TextFile::Open(const std::string& path) {
  file_.Open(path);
  buffer_.resize(kBufferSize);
  pos_ = len_ = 0;
  failed_ = false;
  at_start_ = true;
  utf16_ = false;
  held_ = 0;
}

bool TextFile::Fill() {
  if (pos_ < len_) return true;
  if (failed_) return false;
  pos_ = len_ = 0;
  try {
    // A piece may hold no text: the mark alone, or half a character.
    while (ReadPiece() && pos_ == len_) {
    }
  } catch (const Failure&) {
    failed_ = true;
    return false;
  }
  return pos_ < len_;
}

// The next piece of the file into buffer_; false at its end.
bool TextFile::ReadPiece() {
  if (utf16_) {
    raw_.resize(held_ + kBufferSize);
    const size_t got = file_.Read(raw_.data() + held_, kBufferSize);
    TakeUtf16(held_ + got, got == 0);
    return got > 0;
  }
  buffer_.resize(kBufferSize);
  pos_ = 0;
  len_ = file_.Read(buffer_.data(), buffer_.size());
  if (at_start_) {
    at_start_ = false;
    const std::string_view start(buffer_.data(), len_ < 3 ? len_ : 3);
    if (start == kUtf8Mark) {
      pos_ = 3;
    } else if (start.starts_with(kUtf16LeMark) ||
               start.starts_with(kUtf16BeMark)) {
      utf16_ = true;
      big_endian_ = start.starts_with(kUtf16BeMark);
      raw_.assign(buffer_, 2, len_ - 2);
      TakeUtf16(raw_.size(), false);
      return true;
    }
  }
  return len_ > 0;
}

// Turns the first `size` bytes of raw_ into text in buffer_, keeping in
// raw_ those of a character that the next piece completes. At the end, a
// stray byte is a character no code page holds.
void TextFile::TakeUtf16(size_t size, bool at_end) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw_.data());
  units_.resize(size / 2);
  for (size_t i = 0; i < units_.size(); ++i) {
    const unsigned hi = bytes[2 * i + (big_endian_ ? 0 : 1)];
    const unsigned lo = bytes[2 * i + (big_endian_ ? 1 : 0)];
    units_[i] = static_cast<char16_t>(hi << 8 | lo);
  }
  size_t keep = size % 2;
  if (!at_end && !units_.empty() && units_.back() >= 0xD800 &&
      units_.back() < 0xDC00) {
    units_.pop_back();
    keep += 2;
  }
  buffer_.clear();
  AppendInCodePage(units_, buffer_);
  if (at_end && keep > 0) buffer_.push_back('\0');
  held_ = at_end ? 0 : keep;
  std::memmove(raw_.data(), raw_.data() + size - held_, held_);
  pos_ = 0;
  len_ = buffer_.size();
}

bool TextFile::AtEnd() {
  if (!file_.is_open()) return true;
  if (Fill()) return false;
  if (failed_) Raise(Err::kDeviceIo);
  return true;
}

void TextFile::ReadLine(std::string& line) {
  if (!file_.is_open()) Raise(Err::kBadFileNameOrNumber);
  if (!Fill()) Raise(failed_ ? Err::kDeviceIo : Err::kInputPastEnd);
  std::string& text = text_;
  text.clear();
  bool too_long = false;
  for (;;) {
    const char* begin = buffer_.data() + pos_;
    const char* end = buffer_.data() + len_;
    const char* p = begin;
    if (too_long) {
      p = FindLineEnd(begin, end);
    } else {
      while (p != end && *p != '\n' && *p != '\r') ++p;
    }
    const size_t n = static_cast<size_t>(p - begin);
    if (!too_long && text.size() + n > kMaxLine) {
      // Never held whole: the rest is only read past, to the line end.
      too_long = true;
      text.clear();
    }
    if (!too_long) text.append(begin, p);
    pos_ += n;
    if (p != end) {
      char ended_by = *p;
      ++pos_;
      // CR LF is one line end, even across a buffer refill.
      if (ended_by == '\r' && Fill() && buffer_[pos_] == '\n') ++pos_;
      break;
    }
    // A hole reads as zeros, so it holds no line end: a sparse file of any
    // size is passed at once.
    // (Of a UTF-16 file, only from a whole unit on.)
    if (too_long && held_ % 2 == 0) file_.SkipHole();
    if (!Fill()) {
      if (failed_) Raise(Err::kDeviceIo);
      break;
    }
  }
  if (too_long) Raise(Err::kOverflow);
  // Copied, not swapped: a `line` cleared for reuse takes the text without
  // allocating.
  line.assign(text);
}

void TextFile::Close() { file_.Close(); }

}  // namespace tapestrel
