#include "runtime/window/headless/headless_window.h"

namespace tapestrel {
namespace {

class HeadlessSurface : public SurfacePeer {
 public:
  explicit HeadlessSurface(HeadlessSurfaceState* state) : state_(state) {}
  void Place(int32_t left_px, int32_t top_px, int32_t width_px,
             int32_t height_px) override {
    *state_ = {left_px,   top_px,        width_px,
               height_px, state_->image, state_->repaints};
  }
  void Attach(Image* image) override { state_->image = image; }
  void Repaint() override { ++state_->repaints; }

 private:
  HeadlessSurfaceState* state_;
};

}  // namespace

std::unique_ptr<SurfacePeer> HeadlessWindow::CreateSurfacePeer() {
  surfaces.push_back(std::make_unique<HeadlessSurfaceState>());
  return std::make_unique<HeadlessSurface>(surfaces.back().get());
}

void HeadlessWindow::OnSetWindowPos(HWND insert_after, int x, int y, int cx,
                                    int cy, UINT flags) {
  if (insert_after == HWND_TOPMOST) topmost = true;
  if (!(flags & SWP_NOMOVE)) {
    geometry.left_px = x;
    geometry.top_px = y;
  }
  if (!(flags & SWP_NOSIZE)) {
    geometry.inner_width_px = cx;
    geometry.inner_height_px = cy;
  }
  if (flags & SWP_FRAMECHANGED) ++frame_changes;
  if (flags & SWP_SHOWWINDOW) visible = true;
}

}  // namespace tapestrel
