#pragma once

#include <memory>

#include "runtime/window/backend.h"

namespace tapestrel {

// No display: each message box is one block on standard error, and nothing
// waits for an answer.
std::unique_ptr<Backend> MakeHeadlessBackend();

}  // namespace tapestrel
