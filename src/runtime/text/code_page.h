// Text in the code page the system's names are in: the ANSI code page on
// Windows (code_page_win32.cc), UTF-8 elsewhere (code_page_linux.cc).
#pragma once

#include <string>
#include <string_view>

namespace tapestrel {

// Appends UTF-16 `text` to `out` in that code page. A character the code
// page lacks, and a surrogate without its pair, become a NUL: no name holds
// one, so such a text names no file, where a look-alike (a best-fit letter,
// or the usual '?', a wildcard) could name another one.
void AppendInCodePage(std::u16string_view text, std::string& out);

}  // namespace tapestrel
