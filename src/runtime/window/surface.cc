#include "runtime/window/surface.h"

#include <algorithm>
#include <cmath>

#include "runtime/failure/checked.h"

namespace tapestrel {

uint32_t ResolveColor(Backend& ui, uint32_t color) {
  if (color & 0x80000000u) return ui.SysColor(static_cast<int>(color & 0xFF));
  return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

Surface::Surface(Backend& ui, std::unique_ptr<SurfacePeer> peer,
                 const SurfaceSpec& layout)
    : ui_(ui),
      peer_(std::move(peer)),
      left_(layout.left),
      top_(layout.top),
      width_(layout.width),
      height_(layout.height),
      back_rgb_(ResolveColor(ui, layout.back_color)),
      auto_size_(layout.auto_size) {
  Resize(RoundToEven<int32_t>(width_ / ui_.TwipsPerPixelX()),
         RoundToEven<int32_t>(height_ / ui_.TwipsPerPixelY()));
}

void Surface::SetPicture(std::unique_ptr<Picture> picture) {
  if (auto_size_) {
    // A failed resize leaves the surface as it was, picture unassigned. The
    // picture covers the new image, so it needs no background first.
    Image sized(picture->width(), picture->height());
    image_ = std::move(sized);
    width_ = picture->width() * ui_.TwipsPerPixelX();
    height_ = picture->height() * ui_.TwipsPerPixelY();
    Place();
  }
  image_.DrawPicture(std::move(picture), back_rgb_);
  has_picture_ = true;
  peer_->Repaint();
}

void Surface::Move(double left, double top, double width, double height) {
  // A negative size leaves an empty surface.
  int32_t w = std::max(0, RoundToEven<int32_t>(width / ui_.TwipsPerPixelX()));
  int32_t h = std::max(0, RoundToEven<int32_t>(height / ui_.TwipsPerPixelY()));
  Image resized(w, h, back_rgb_);
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  image_ = std::move(resized);
  Place();
}

void Surface::Cls() { image_.Fill(back_rgb_); }

void Surface::Refresh() { peer_->Repaint(); }

void Surface::Resize(int32_t width_px, int32_t height_px) {
  image_ = Image(width_px, height_px, back_rgb_);
  Place();
}

void Surface::Place() {
  peer_->Attach(&image_);
  peer_->Place(RoundToEven<int32_t>(left_ / ui_.TwipsPerPixelX()),
               RoundToEven<int32_t>(top_ / ui_.TwipsPerPixelY()),
               image_.width(), image_.height());
}

}  // namespace tapestrel
