// A picture surface on GTK 3: a GtkDrawingArea in the window's GtkLayout
// that paints the visible part of the surface's image.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "runtime/window/backend.h"

namespace tapestrel {

std::unique_ptr<SurfacePeer> NewGtkSurface(GtkLayout* layout);

}  // namespace tapestrel
