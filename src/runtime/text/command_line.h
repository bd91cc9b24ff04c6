#pragma once

#include <string>

namespace tapestrel {

// The whole command line after the program's name, as one text: neither
// unquoted, nor trimmed, nor split.
std::string ArgumentText(int argc, char** argv);

}  // namespace tapestrel
