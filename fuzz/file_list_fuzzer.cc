// The file-list reader and the text operations Main applies to each line.
// Lines must come out exactly as a plain split at CR LF, LF and CR gives
// them (after a leading UTF-8 mark; of a file with a UTF-16 mark, of its
// text in UTF-8, where what is not a whole character is a NUL), and the
// picture path must be the text after the first comma.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runtime/failure/checked.h"
#include "runtime/failure/failure.h"
#include "runtime/text/text.h"
#include "runtime/text/text_file.h"

namespace tapestrel::fuzz {
namespace {

constexpr int32_t kOverflow = 6;
constexpr int32_t kInputPastEnd = 62;

std::vector<std::string> SplitLines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    if (c == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
    lines.push_back(std::move(line));
    line.clear();
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// The UTF-16 text after the mark, in UTF-8.
std::string FromUtf16(const uint8_t* data, size_t size, bool big_endian) {
  std::u32string chars;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char32_t u =
        big_endian ? data[i] << 8 | data[i + 1] : data[i + 1] << 8 | data[i];
    chars.push_back(u);
  }
  std::string text;
  for (size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    const bool high = c >= 0xD800 && c < 0xDC00;
    const bool low = c >= 0xDC00 && c < 0xE000;
    if (high && i + 1 < chars.size() && chars[i + 1] >= 0xDC00 &&
        chars[i + 1] < 0xE000) {
      c = 0x10000 + (c - 0xD800) * 0x400 + (chars[++i] - 0xDC00);
    } else if (high || low) {
      text += '\0';
      continue;
    }
    const int extra = c < 0x80 ? 0 : c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    const uint8_t lead[] = {0x00, 0xC0, 0xE0, 0xF0};
    text += static_cast<char>(lead[extra] | (c >> (6 * extra)));
    for (int k = extra - 1; k >= 0; --k)
      text += static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F));
  }
  if (size % 2) text += '\0';
  return text;
}

bool Trimmed(const std::string& s) {
  return s.empty() || (s.front() != ' ' && s.back() != ' ');
}

// The steps Main takes on a candidate line and on the picked one.
void CheckLine(const std::string& line) {
  const size_t byte_comma = line.find(',');
  int16_t comma = 0;
  try {
    comma = InStr(1, line, ",");
  } catch (const Failure& f) {
    // Only a comma beyond the 16-bit positions may fail.
    FUZZ_CHECK(f.number == kOverflow);
    FUZZ_CHECK(byte_comma != std::string::npos && byte_comma >= 32766);
    return;
  }
  FUZZ_CHECK((comma == 0) == (byte_comma == std::string::npos));
  FUZZ_CHECK(comma >= 0);
  FUZZ_CHECK(static_cast<size_t>(comma) <= byte_comma + 1);

  std::string path;
  if (comma > 0) {
    try {
      path = Trim(Mid(line, CheckedAdd<int16_t>(comma, 1)));
    } catch (const Failure& f) {
      FUZZ_CHECK(f.number == kOverflow && comma == INT16_MAX);
      return;
    }
    FUZZ_CHECK(path == Trim(line.substr(byte_comma + 1)));
  } else {
    path = Trim(line);
  }
  FUZZ_CHECK(Trimmed(path));
  FUZZ_CHECK(line.find(path) != std::string::npos);

  const std::string first = FirstChar(line);
  FUZZ_CHECK(line.compare(0, first.size(), first) == 0);
  FUZZ_CHECK(first.empty() == line.empty());
  FUZZ_CHECK(Mid(line, 2) == line.substr(first.size()));
  const std::string style = LCase(Trim(first));
  FUZZ_CHECK(style.size() <= first.size());
  for (char c : style) FUZZ_CHECK(c < 'A' || c > 'Z');
}

int32_t NumberOf(const Failure& f) { return f.number; }

}  // namespace
}  // namespace tapestrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tapestrel;
  using namespace tapestrel::fuzz;
  static const std::string path = ScratchFolder() + "/list.txt";
  WriteWholeFile(path, data, size);
  // A UTF-8 mark at the very start is no part of line 1.
  const size_t mark =
      size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
  std::vector<std::string> want = SplitLines(data + mark, size - mark);
  if (size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) ||
                    (data[0] == 0xFE && data[1] == 0xFF))) {
    const std::string text = FromUtf16(data + 2, size - 2, data[0] == 0xFE);
    want =
        SplitLines(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }

  TextFile list;
  list.Open(path);
  std::vector<std::string> got;
  std::string line = "kept";
  try {
    list.ReadLine(line);
    got.push_back(line);
  } catch (const Failure& f) {
    FUZZ_CHECK(NumberOf(f) == kInputPastEnd && want.empty());
    FUZZ_CHECK(line == "kept");
  }
  while (!list.AtEnd()) {
    list.ReadLine(line);
    got.push_back(line);
    CheckLine(line);
  }
  FUZZ_CHECK(got == want);
  try {
    list.ReadLine(line);
    FUZZ_CHECK(false);
  } catch (const Failure& f) {
    FUZZ_CHECK(NumberOf(f) == kInputPastEnd);
  }
  list.Close();
  return 0;
}
