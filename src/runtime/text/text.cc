#include "runtime/text/text.h"

#include <algorithm>
#include <utility>

#include "runtime/failure/checked.h"

namespace tapestrel {
namespace {

// Byte offset where character number `pos` (from 1) starts, or text.size().
#ifdef _WIN32
size_t OffsetOf(const std::string& text, int32_t pos) {
  return pos <= 1 ? 0 : std::min(text.size(), static_cast<size_t>(pos - 1));
}
int32_t CharsIn(const std::string& text, size_t end) {
  return static_cast<int32_t>(std::min(end, text.size()));
}
#else
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes in the character starting at byte `i`: a lead byte with all of its
// continuation bytes, else the one byte. Every stray byte (of a Latin-1 name,
// say) is then a character of its own, the same for every operation, so the
// text after a found position is exactly the bytes after it.
size_t CharLength(const std::string& text, size_t i) {
  const unsigned char c = text[i];
  const size_t n = c >= 0xF0 && c <= 0xF4  ? 4
                   : c >= 0xE0 && c < 0xF0 ? 3
                   : c >= 0xC2 && c < 0xE0 ? 2
                                           : 1;
  if (n == 1 || text.size() - i < n) return 1;
  for (size_t k = 1; k < n; ++k) {
    if (!IsContinuation(text[i + k])) return 1;
  }
  return n;
}

size_t OffsetOf(const std::string& text, int32_t pos) {
  size_t i = 0;
  for (int32_t n = 1; n < pos && i < text.size(); ++n) i += CharLength(text, i);
  return i;
}

// Characters that start before byte `end`.
int32_t CharsIn(const std::string& text, size_t end) {
  int64_t n = 0;
  for (size_t i = 0; i < end && i < text.size(); i += CharLength(text, i)) ++n;
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}
#endif

}  // namespace

int16_t InStr(int16_t start, const std::string& text,
              const std::string& needle) {
  size_t from = OffsetOf(text, start);
  size_t at = text.find(needle, from);
  if (at == std::string::npos) return 0;
  return Narrow<int16_t>(CharsIn(text, at) + 1);
}

std::string Mid(const std::string& text, int16_t start) {
  return text.substr(OffsetOf(text, start));
}

std::string FirstChar(const std::string& text) {
  return text.substr(0, OffsetOf(text, 2));
}

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = text.find_last_not_of(' ');
  return text.substr(b, e - b + 1);
}

std::string Trim(std::string&& text) {
  const size_t last = text.find_last_not_of(' ');
  if (last == std::string::npos) return {};
  text.erase(last + 1);
  text.erase(0, text.find_first_not_of(' '));
  return std::move(text);
}

std::string LCase(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace tapestrel
