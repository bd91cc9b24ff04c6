// The command the sway store sends, apart, for its tests.
#pragma once

#include <optional>
#include <string>

#include "platform/linux/store_writers.h"

namespace tapestrel {

// Around a centred picture sway draws this colour; without one it leaves
// its own grey.
inline constexpr char kSwayBackgroundColour[] = "#000000";

// sway's command that draws `path` on every output in `style`, the path
// reaching sway as exactly one argument, quoted by the rules of each of the
// readers it passes through (sway's commands, its arguments, and the
// shell-like expansion of a background's file name). None for a path
// holding a line end, which sway's IPC turns into a command's end whatever
// quotes it.
std::optional<std::string> SwayBackgroundCommand(const std::string& path,
                                                 WallpaperStyle style);

}  // namespace tapestrel
