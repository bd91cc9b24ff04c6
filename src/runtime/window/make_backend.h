#pragma once

#include <memory>

#include "runtime/window/backend.h"

namespace tapestrel {

// The platform's backend: win32 on Windows; gtk with a display, else
// headless, elsewhere.
std::unique_ptr<Backend> MakeBackend(int argc, char** argv);

}  // namespace tapestrel
