#include "runtime/window/make_backend.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "runtime/window/headless/headless_backend.h"

namespace tapestrel {
namespace {

using MakeGtk = Backend* (*)(int argc, char** argv);

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The gtk backend is a module beside the program, loaded only when there
// may be a display: GTK's seventy libraries are a good part of a headless
// run's start.
std::unique_ptr<Backend> LoadGtkBackend(int argc, char** argv) {
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) return nullptr;
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return nullptr;
  std::string folder(self, static_cast<size_t>(n));
  folder.erase(folder.rfind('/') + 1);
  // Beside the program in a build; under ../lib/tapestrel once installed.
  void* module = nullptr;
  for (const char* place : {"", "../lib/tapestrel/"}) {
    std::string path = folder + place + "tapestrel-gtk.so";
    // Never closed: the backend's code must outlive the backend.
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module) break;
  }
  if (module == nullptr) return nullptr;
  auto make =
      reinterpret_cast<MakeGtk>(dlsym(module, "TapestrelMakeGtkBackend"));
  if (make == nullptr) return nullptr;
  return std::unique_ptr<Backend>(make(argc, argv));
}

}  // namespace

std::unique_ptr<Backend> MakeBackend(int argc, char** argv) {
  if (auto gtk = LoadGtkBackend(argc, argv)) return gtk;
  return MakeHeadlessBackend();
}

}  // namespace tapestrel
