// A top-level window of the forms runtime: stored geometry in twips, its
// platform peer, and the surfaces placed in it.
#pragma once

#include <memory>

#include "runtime/window/backend.h"
#include "runtime/window/surface.h"

namespace tapestrel {

struct FormSpec {
  double left, top;                  // twips, outer corner
  double inner_width, inner_height;  // twips
};

class Form {
 public:
  Form(Backend& ui, const FormSpec& layout);

  std::unique_ptr<Surface> AddSurface(const SurfaceSpec& layout);

  // Outer top-left corner, in twips of the screen; the size stays.
  void Move(double left, double top);
  HWND hWnd() { return peer_->hwnd(); }
  void Show() { peer_->Show(); }
  void ZOrder() { peer_->BringToFront(); }

  double Left() const { return left_; }
  double Top() const { return top_; }

 private:
  Backend& ui_;
  std::unique_ptr<WindowPeer> peer_;
  double left_, top_;
};

}  // namespace tapestrel
