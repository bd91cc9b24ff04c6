#include "runtime/form.h"

#include "runtime/checked.h"

namespace tapestrel {

Form::Form(Backend& ui, const FormSpec& spec)
    : ui_(ui), left_(spec.left), top_(spec.top) {
  WindowGeometry g;
  g.left_px = RoundToEven<int32_t>(spec.left / ui.TwipsPerPixelX());
  g.top_px = RoundToEven<int32_t>(spec.top / ui.TwipsPerPixelY());
  g.inner_width_px =
      RoundToEven<int32_t>(spec.inner_width / ui.TwipsPerPixelX());
  g.inner_height_px =
      RoundToEven<int32_t>(spec.inner_height / ui.TwipsPerPixelY());
  peer_ = ui.CreateWindowPeer(g);
}

std::unique_ptr<Surface> Form::AddSurface(const SurfaceSpec& spec) {
  return std::make_unique<Surface>(ui_, peer_->CreateSurfacePeer(), spec);
}

void Form::Move(double left, double top) {
  peer_->MoveOuter(RoundToEven<int32_t>(left / ui_.TwipsPerPixelX()),
                   RoundToEven<int32_t>(top / ui_.TwipsPerPixelY()));
  left_ = left;
  top_ = top;
}

}  // namespace tapestrel
