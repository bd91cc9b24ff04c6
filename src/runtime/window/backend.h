// What each platform backend (win32, gtk, headless, and the tests' recording
// one) supplies to the forms runtime. The core never sees which one runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tapestrel {

enum class Icon { kWarning, kError };

inline constexpr const char* kTitle = "Tapestrel";

class Image;
class WindowPeer;
struct WindowGeometry;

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

}  // namespace tapestrel
