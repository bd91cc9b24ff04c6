#include "runtime/gtk/gtk_backend.h"

namespace tapestrel {

// Placeholder until the GTK backend lands: always headless.
std::unique_ptr<Backend> MakeGtkBackend(int, char**) { return nullptr; }

}  // namespace tapestrel
