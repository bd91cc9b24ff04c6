#pragma once

#include <string>

#include "runtime/resume_next.h"

namespace tapestrel {

// Records "Wallpaper" = WallpaperPath under the current user's desktop
// settings and, when the run saved the bitmap, "TileWallpaper" = "1" for
// style kStyleTiled, else "0"; on Windows the desktop is then asked to show
// the bitmap that is there. Each statement runs under the caller's rule;
// registry results are plain values.
void RecordWallpaperSettings(ResumeNext& rule, const std::string& Style,
                             bool saved);

}  // namespace tapestrel
