#include "runtime/text/command_line.h"

#include "platform/windows_api.h"

namespace tapestrel {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// The C runtime's argv has lost the quotes; the argument text keeps them, so
// it is cut from the raw command line instead.
std::string ArgumentText(int, char**) {
  const char* p = GetCommandLineA();
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p != '\0' && !IsBlank(*p)) ++p;
  }
  while (IsBlank(*p)) ++p;
  return p;
}

}  // namespace tapestrel
