// The text operations of the forms runtime. Positions count characters from
// 1 (bytes of the ANSI code page on Windows, UTF-8 code points elsewhere) and
// are 16-bit: a position that does not fit raises the overflow failure.
#pragma once

#include <cstdint>
#include <string>

namespace tapestrel {

// Position of the first `needle` in `text` at or after `start`; 0 if none.
int16_t InStr(int16_t start, const std::string& text,
              const std::string& needle);
// The text from position `start` on.
std::string Mid(const std::string& text, int16_t start);
// The first character, or empty text.
std::string FirstChar(const std::string& text);
// Leading and trailing space characters removed; tabs stay.
std::string Trim(const std::string& text);
// The same, in the temporary's own buffer.
std::string Trim(std::string&& text);
// ASCII letters lowered; other characters unchanged.
std::string LCase(const std::string& text);

}  // namespace tapestrel
