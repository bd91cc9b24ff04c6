#include "runtime/text/text_file.h"

#include <cstring>

#include "runtime/failure/failure.h"

namespace tapestrel {
namespace {

constexpr size_t kBufferSize = 64 * 1024;
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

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
}

bool TextFile::Fill() {
  if (pos_ < len_) return true;
  if (failed_) return false;
  pos_ = len_ = 0;
  try {
    len_ = file_.Read(buffer_.data(), buffer_.size());
  } catch (const Failure&) {
    failed_ = true;
    return false;
  }
  if (at_start_) {
    at_start_ = false;
    if (len_ >= 3 && std::memcmp(buffer_.data(), kUtf8Mark, 3) == 0) pos_ = 3;
    if (pos_ == len_ && len_ > 0) return Fill();
  }
  return pos_ < len_;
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
    if (too_long) file_.SkipHole();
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
