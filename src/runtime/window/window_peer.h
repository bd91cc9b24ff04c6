// The platform half of a window and its surfaces. The portable Form and
// Surface classes keep the state; a peer only shows it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/windows_api.h"

namespace tapestrel {

class Image;

// Pixel geometry of a window as stored: inner (client) area size and the
// outer position, which the load handler replaces.
struct WindowGeometry {
  int32_t left_px = 0;
  int32_t top_px = 0;
  int32_t inner_width_px = 0;
  int32_t inner_height_px = 0;
};

class SurfacePeer {
 public:
  virtual ~SurfacePeer() = default;
  // Place and pixel size inside the window's inner area.
  virtual void Place(int32_t left_px, int32_t top_px, int32_t width_px,
                     int32_t height_px) = 0;
  // Shows `image` from now on; it stays valid until the next Attach.
  virtual void Attach(Image* image) = 0;
  // Paints the surface now.
  virtual void Repaint() = 0;
};

class WindowPeer {
 public:
  virtual ~WindowPeer() = default;
  virtual std::unique_ptr<SurfacePeer> CreateSurfacePeer() = 0;
  // Moves the outer top-left corner (frame included) to screen pixels.
  virtual void MoveOuter(int32_t left_px, int32_t top_px) = 0;
  virtual HWND hwnd() = 0;
  // Shown, not modal, no owner.
  virtual void Show() = 0;
  // To the front of its band of windows.
  virtual void BringToFront() = 0;
};

}  // namespace tapestrel
