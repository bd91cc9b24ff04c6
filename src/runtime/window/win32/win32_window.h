// The work window on Windows: an ordinary overlapped top-level window whose
// child surfaces paint from their images' memory DCs.
#pragma once

#include "platform/windows_api.h"

#include <memory>

#include "runtime/window/backend.h"

namespace tapestrel {

// The icon resource of tapestrel.rc.
inline constexpr int kIconResource = 1;

// Creates the window, not yet visible, with `geometry`'s inner size.
std::unique_ptr<WindowPeer> NewWin32Window(const WindowGeometry& geometry);

}  // namespace tapestrel
