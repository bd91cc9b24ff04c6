// The program's code module: the style letters, the wallpaper path, the
// existence probe and the startup procedure.
#pragma once

#include <string>

#include "runtime/runtime.h"

namespace tapestrel {

// The values of `Style` that choose the work: the mirror tile, the tiled
// picture, and a line without a comma; any other value is plain, untiled.
inline constexpr char kStyleMirror[] = "m";
inline constexpr char kStyleTiled[] = "t";
inline constexpr char kStyleNoComma[] = "n";

// Line 1 of the file list exactly as read; empty when it cannot be read.
extern std::string WallpaperPath;

// Whether the file-system lookup finds at least one entry for `name`.
bool FileExists(const std::string& name);

// The whole run. Never returns: it ends by throwing ProgramEnd.
[[noreturn]] void Main(Runtime& rt);

}  // namespace tapestrel
