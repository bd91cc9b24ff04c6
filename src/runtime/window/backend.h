// The backend contract: what each backend (win32, gtk, headless, and the
// tests' recording one) supplies to the forms runtime, whole in this header.
// A backend makes windows (WindowPeer), a window makes surfaces
// (SurfacePeer); the portable Form and Surface keep the state and a peer only
// shows it. The core never sees which backend runs; MakeBackend picks it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/windows_api.h"

namespace tapestrel {

enum class Icon { kWarning, kError };

inline constexpr const char* kTitle = "Tapestrel";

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

#ifdef _WIN32
class WindowPeer {
 public:
  virtual ~WindowPeer() = default;
  // The window's own handle, for the Windows calls the core makes on it.
  virtual HWND hwnd() = 0;
#else
// Our Windows API hands the calls the core makes on a window (SetWindowPos)
// to the window itself, so the handle is the peer and each backend's window
// answers WindowHandle's calls too.
class WindowPeer : public WindowHandle {
 public:
  HWND hwnd() { return this; }
#endif
  virtual std::unique_ptr<SurfacePeer> CreateSurfacePeer() = 0;
  // Moves the outer top-left corner (frame included) to screen pixels.
  virtual void MoveOuter(int32_t left_px, int32_t top_px) = 0;
  // Shown, not modal, no owner.
  virtual void Show() = 0;
  // To the front of its band of windows.
  virtual void BringToFront() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // A modal box titled "Tapestrel" with one OK button; returns when closed.
  virtual void ShowMessage(const std::string& text, Icon icon) = 0;

  // Processes every pending window event, then returns.
  virtual void Yield() = 0;

  // 1440 / DPI on each axis.
  virtual double TwipsPerPixelX() = 0;
  virtual double TwipsPerPixelY() = 0;

  // Resolves a system colour index (5 window background, 8 window text)
  // to 0x00RRGGBB.
  virtual uint32_t SysColor(int index) = 0;

  // The platform half of a window, not yet visible.
  virtual std::unique_ptr<WindowPeer> CreateWindowPeer(
      const WindowGeometry& geometry) = 0;
};

// The backend for this run: on Windows the win32 one; elsewhere the first of
// a short table that can run here (gtk with a display and its module, then
// headless).
std::unique_ptr<Backend> MakeBackend(int argc, char** argv);

}  // namespace tapestrel
