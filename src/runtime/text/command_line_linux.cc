#include "runtime/text/command_line.h"

namespace tapestrel {

// The shell has already split the line: join the words back with single
// spaces, as the one argument text the program expects.
std::string ArgumentText(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

}  // namespace tapestrel
