#include "runtime/window/backend.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "runtime/window/headless/headless_backend.h"

namespace tapestrel {
namespace {

// A backend built as a module beside the program: loaded only when it can
// run, so that a headless run never pays for GTK's seventy libraries.
struct BackendModule {
  const char* file;   // beside the program, or under ../lib/tapestrel
  const char* entry;  // extern "C" Backend* entry(int argc, char** argv)
};

// One backend to try: it runs when one of its variables is set (none named:
// always), and comes from its module, or from `make` when it is built in.
struct BackendRow {
  const char* const* variables;
  BackendModule module;
  std::unique_ptr<Backend> (*make)();
};

constexpr const char* kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY",
                                             nullptr};

// Tried in order; the last one always runs.
constexpr BackendRow kBackends[] = {
    // gtk
    {.variables = kDisplayVariables,
     .module = {"tapestrel-gtk.so", "TapestrelMakeGtkBackend"},
     .make = nullptr},
    // headless
    {.variables = nullptr, .module = {}, .make = MakeHeadlessBackend},
};

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool CanRun(const BackendRow& row) {
  if (row.variables == nullptr) return true;
  for (const char* const* v = row.variables; *v != nullptr; ++v)
    if (Set(*v)) return true;
  return false;
}

std::unique_ptr<Backend> Load(const BackendModule& module, int argc,
                              char** argv) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return nullptr;
  std::string folder(self, static_cast<size_t>(n));
  folder.erase(folder.rfind('/') + 1);
  // Beside the program in a build; under ../lib/tapestrel once installed.
  void* handle = nullptr;
  for (const char* place : {"", "../lib/tapestrel/"}) {
    std::string path = folder + place + module.file;
    // Never closed: the backend's code must outlive the backend.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
  }
  if (handle == nullptr) return nullptr;
  using Make = Backend* (*)(int argc, char** argv);
  auto make = reinterpret_cast<Make>(dlsym(handle, module.entry));
  if (make == nullptr) return nullptr;
  return std::unique_ptr<Backend>(make(argc, argv));
}

}  // namespace

std::unique_ptr<Backend> MakeBackend(int argc, char** argv) {
  for (const BackendRow& row : kBackends) {
    if (!CanRun(row)) continue;
    if (auto backend = row.make ? row.make() : Load(row.module, argc, argv))
      return backend;
  }
  return MakeHeadlessBackend();  // not reached: headless always runs
}

}  // namespace tapestrel
