// The forms runtime's backend on Windows: message boxes, the message pump,
// screen metrics and system colours from user32 and gdi32.
#include "platform/windows_api.h"

#include <memory>
#include <string>

#include "runtime/window/backend.h"
#include "runtime/window/win32/win32_window.h"

namespace tapestrel {
namespace {

int LogPixels(int axis) {
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, axis) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// Tells the backend which window owns the message boxes while it lives.
class OwnedWindow : public WindowPeer {
 public:
  OwnedWindow(std::unique_ptr<WindowPeer> peer, HWND& owner)
      : peer_(std::move(peer)), owner_(owner) {
    owner_ = peer_->hwnd();
  }
  ~OwnedWindow() override {
    if (owner_ == peer_->hwnd()) owner_ = nullptr;
  }
  OwnedWindow(const OwnedWindow&) = delete;
  OwnedWindow& operator=(const OwnedWindow&) = delete;

  std::unique_ptr<SurfacePeer> CreateSurfacePeer() override {
    return peer_->CreateSurfacePeer();
  }
  void MoveOuter(int32_t left_px, int32_t top_px) override {
    peer_->MoveOuter(left_px, top_px);
  }
  HWND hwnd() override { return peer_->hwnd(); }
  void Show() override { peer_->Show(); }
  void BringToFront() override { peer_->BringToFront(); }

 private:
  std::unique_ptr<WindowPeer> peer_;
  HWND& owner_;
};

class Win32Backend : public Backend {
 public:
  void ShowMessage(const std::string& text, Icon icon) override {
    // Owned by the work window, so the box is not hidden behind it once
    // that window is top-most. Top-most and in front itself too: before the
    // window, at logon say, a box with no owner would open behind the
    // windows being started, and the run would wait for an OK no one sees.
    // (MB_SYSTEMMODAL is MB_APPLMODAL made top-most: the same box, and the
    // form of it that Wine honours.)
    UINT style = MB_OK | MB_TOPMOST | MB_SYSTEMMODAL | MB_SETFOREGROUND |
                 (icon == Icon::kError ? MB_ICONERROR : MB_ICONWARNING);
    MessageBoxA(owner_, text.c_str(), kTitle, style);
  }

  void Yield() override {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }

  double TwipsPerPixelX() override { return 1440.0 / LogPixels(LOGPIXELSX); }
  double TwipsPerPixelY() override { return 1440.0 / LogPixels(LOGPIXELSY); }

  uint32_t SysColor(int index) override {
    DWORD c = GetSysColor(index);  // 0x00BBGGRR
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
  }

  std::unique_ptr<WindowPeer> CreateWindowPeer(
      const WindowGeometry& geometry) override {
    return std::make_unique<OwnedWindow>(NewWin32Window(geometry), owner_);
  }

 private:
  HWND owner_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> MakeBackend(int, char**) {
  return std::make_unique<Win32Backend>();
}

}  // namespace tapestrel
