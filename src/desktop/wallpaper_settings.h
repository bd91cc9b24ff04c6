#pragma once

#include <string>

#include "runtime/resume_next.h"

namespace tapestrel {

// Records "Wallpaper" = WallpaperPath and "TileWallpaper" = "1" for style
// kStyleTiled, else "0", under the current user's desktop settings. Each
// statement runs under the caller's rule; registry results are plain values.
void RecordWallpaperSettings(ResumeNext& rule, const std::string& Style);

}  // namespace tapestrel
