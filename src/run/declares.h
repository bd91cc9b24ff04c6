// The program's code module: the wallpaper path, the existence probe and the
// startup procedure.
#pragma once

#include <string>

#include "runtime/runtime.h"

namespace tapestrel {

// Line 1 of the file list exactly as read; empty when it cannot be read.
extern std::string WallpaperPath;

// Whether the file-system lookup finds at least one entry for `name`.
bool FileExists(const std::string& name);

// The whole run. Never returns: it ends by throwing ProgramEnd.
[[noreturn]] void Main(Runtime& rt);

}  // namespace tapestrel
