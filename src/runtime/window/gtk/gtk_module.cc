// The gtk backend built as a module of its own, so that GTK's libraries load
// only when there is a display to show on. The program finds this one entry
// point by name (runtime/window/backend_linux.cc).
#include "runtime/window/gtk/gtk_backend.h"

extern "C" __attribute__((visibility("default"))) tapestrel::Backend*
TapestrelMakeGtkBackend(int argc, char** argv) {
  return tapestrel::MakeGtkBackend(argc, argv).release();
}
