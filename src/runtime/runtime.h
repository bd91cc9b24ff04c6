// The forms runtime as the core sees it: the backend, the generator, the
// argument text and the end of the program.
#pragma once

#include <string>

#include "runtime/random.h"
#include "runtime/window/backend.h"

namespace tapestrel {

struct Runtime {
  Backend& ui;
  RandomSource& random;
  std::string argument_text;
  int reports = 0;  // failures shown so far, by any rule
};

// Thrown to end the run; the entry point turns it into the exit status.
struct ProgramEnd {
  int status;
};

inline constexpr int kExitClean = 0;
inline constexpr int kExitReported = 1;
inline constexpr int kExitNoFileList = 2;

// Ends the run: 0 when nothing was reported, 1 otherwise.
[[noreturn]] void End(const Runtime& rt);
[[noreturn]] void EndWithoutFileList();

}  // namespace tapestrel
