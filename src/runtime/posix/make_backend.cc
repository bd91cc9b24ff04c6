#include "runtime/make_backend.h"

#include "runtime/gtk/gtk_backend.h"
#include "runtime/headless/headless_backend.h"

namespace tapestrel {

std::unique_ptr<Backend> MakeBackend(int argc, char** argv) {
  if (auto gtk = MakeGtkBackend(argc, argv)) return gtk;
  return MakeHeadlessBackend();
}

}  // namespace tapestrel
