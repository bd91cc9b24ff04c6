#include "runtime/window/form.h"

#include "runtime/failure/checked.h"

namespace tapestrel {

Form::Form(Backend& ui, const FormSpec& layout)
    : ui_(ui), left_(layout.left), top_(layout.top) {
  WindowGeometry g;
  g.left_px = RoundToEven<int32_t>(layout.left / ui.TwipsPerPixelX());
  g.top_px = RoundToEven<int32_t>(layout.top / ui.TwipsPerPixelY());
  g.inner_width_px =
      RoundToEven<int32_t>(layout.inner_width / ui.TwipsPerPixelX());
  g.inner_height_px =
      RoundToEven<int32_t>(layout.inner_height / ui.TwipsPerPixelY());
  peer_ = ui.CreateWindowPeer(g);
}

std::unique_ptr<Surface> Form::AddSurface(const SurfaceSpec& layout) {
  return std::make_unique<Surface>(ui_, peer_->CreateSurfacePeer(), layout);
}

void Form::Move(double left, double top) {
  peer_->MoveOuter(RoundToEven<int32_t>(left / ui_.TwipsPerPixelX()),
                   RoundToEven<int32_t>(top / ui_.TwipsPerPixelY()));
  left_ = left;
  top_ = top;
}

}  // namespace tapestrel
