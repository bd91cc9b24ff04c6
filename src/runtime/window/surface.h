// A picture surface: geometry in twips, its inner size in pixels and an
// off-screen image of what it shows, which its hDC addresses.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/pictures/decoders/picture.h"
#include "runtime/pictures/image/image.h"
#include "runtime/window/backend.h"

namespace tapestrel {

inline constexpr uint32_t kSysWindowBackground = 0x80000005;

// Every surface draws into an image of its own and shows it again whenever
// it is uncovered, as AutoRedraw does; so that is no setting.
struct SurfaceSpec {
  double left, top, width, height;  // twips
  uint32_t back_color;              // a colour or a system-colour reference
  bool auto_size;
};

class Surface {
 public:
  Surface(Backend& ui, std::unique_ptr<SurfacePeer> peer,
          const SurfaceSpec& layout);

  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool on) { auto_size_ = on; }

  // Assigns the background picture: with AutoSize the surface takes the
  // picture's size first; the picture is drawn at the top-left corner over
  // the background colour (its rows perhaps only as they are read).
  void SetPicture(std::unique_ptr<Picture> picture);
  bool HasPicture() const { return has_picture_; }

  const Image& image() const { return image_; }
  Image& image() { return image_; }
  HDC hDC() { return image_.dc(); }

  double Left() const { return left_; }
  double Top() const { return top_; }
  double Width() const { return width_; }
  double Height() const { return height_; }
  // Inner size in pixels.
  double ScaleWidth() const { return image_.width(); }
  double ScaleHeight() const { return image_.height(); }
  // Twips. The image takes the new size, filled with the background colour.
  void Move(double left, double top, double width, double height);
  void Cls();
  void Refresh();

 private:
  void Resize(int32_t width_px, int32_t height_px);
  void Place();

  Backend& ui_;
  std::unique_ptr<SurfacePeer> peer_;
  double left_, top_, width_, height_;
  uint32_t back_rgb_;
  bool auto_size_;
  bool has_picture_ = false;
  Image image_;
};

// Resolves 0x800000xx through the backend; other values are 0x00BBGGRR.
uint32_t ResolveColor(Backend& ui, uint32_t color);

}  // namespace tapestrel
