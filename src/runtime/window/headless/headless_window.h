// A window that lives in memory only: it keeps its geometry and state so
// that tests can look at them.
#pragma once

#include <vector>

#include "runtime/pictures/image/image.h"
#include "runtime/window/backend.h"

namespace tapestrel {

struct HeadlessSurfaceState {
  int32_t left_px = 0, top_px = 0, width_px = 0, height_px = 0;
  const Image* image = nullptr;
  int repaints = 0;
};

class HeadlessWindow : public WindowPeer {
 public:
  explicit HeadlessWindow(const WindowGeometry& g) : geometry(g) {}

  std::unique_ptr<SurfacePeer> CreateSurfacePeer() override;
  void MoveOuter(int32_t left_px, int32_t top_px) override {
    geometry.left_px = left_px;
    geometry.top_px = top_px;
  }
  void Show() override { visible = true; }
  void BringToFront() override { ++brought_to_front; }
  void OnSetWindowPos(HWND insert_after, int x, int y, int cx, int cy,
                      UINT flags) override;

  WindowGeometry geometry;
  bool visible = false;
  bool topmost = false;
  int frame_changes = 0;
  int brought_to_front = 0;
  // One entry per surface, in creation order; owned here so it outlives
  // nothing it points at.
  std::vector<std::unique_ptr<HeadlessSurfaceState>> surfaces;
};

}  // namespace tapestrel
