#pragma once

#include <memory>

#include "runtime/window/backend.h"

namespace tapestrel {

// GTK 3 on a display; null when gtk_init_check finds none.
std::unique_ptr<Backend> MakeGtkBackend(int argc, char** argv);

}  // namespace tapestrel
