#include "runtime/text/code_page.h"

#include "platform/windows_api.h"

namespace tapestrel {
namespace {

bool IsHigh(wchar_t u) { return u >= 0xD800 && u < 0xDC00; }
bool IsLow(wchar_t u) { return u >= 0xDC00 && u < 0xE000; }

// Appends the whole of `units`, or nothing when one of them has no
// character of its own in the code page.
bool AppendExactly(const wchar_t* units, size_t n, std::string& out) {
  const UINT code_page = GetACP();
  // A UTF-8 ANSI code page (a Windows 10 option) holds every character; it
  // takes no best-fit flag, nor tells whether it used a default one.
  const bool utf8 = code_page == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL guessed = FALSE;
  const size_t at = out.size();
  out.resize(at + 3 * n);
  const int made = WideCharToMultiByte(
      code_page, flags, units, static_cast<int>(n), out.data() + at,
      static_cast<int>(3 * n), nullptr, utf8 ? nullptr : &guessed);
  out.resize(made > 0 && !guessed ? at + static_cast<size_t>(made) : at);
  return made > 0 && !guessed;
}

}  // namespace

void AppendInCodePage(std::u16string_view text, std::string& out) {
  const auto* units = reinterpret_cast<const wchar_t*>(text.data());
  const size_t n = text.size();
  bool paired = true;
  for (size_t i = 0; i < n && paired; ++i) {
    if (IsHigh(units[i]) && i + 1 < n && IsLow(units[i + 1]))
      ++i;
    else if (IsHigh(units[i]) || IsLow(units[i]))
      paired = false;
  }
  if (n == 0 || (paired && AppendExactly(units, n, out))) return;
  // One character at a time, to know which ones the code page lacks.
  for (size_t i = 0; i < n;) {
    const size_t length =
        IsHigh(units[i]) && i + 1 < n && IsLow(units[i + 1]) ? 2 : 1;
    const bool lone = length == 1 && (IsHigh(units[i]) || IsLow(units[i]));
    if (lone || !AppendExactly(units + i, length, out)) out.push_back('\0');
    i += length;
  }
}

}  // namespace tapestrel
