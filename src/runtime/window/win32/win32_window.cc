#include "runtime/window/win32/win32_window.h"

#include "platform/windows_api.h"

#include <memory>

#include "runtime/failure/failure.h"
#include "runtime/pictures/image/image.h"

namespace tapestrel {
namespace {

constexpr char kFrameClass[] = "TapestrelWork";
constexpr char kSurfaceClass[] = "TapestrelSurface";
constexpr DWORD kFrameStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kFrameExStyle = 0;

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

HICON ProgramIcon(int metric_x, int metric_y) {
  return static_cast<HICON>(LoadImageA(
      Instance(), MAKEINTRESOURCEA(kIconResource), IMAGE_ICON,
      GetSystemMetrics(metric_x), GetSystemMetrics(metric_y), LR_SHARED));
}

// The peer behind a window, stored when the window is created.
template <class T>
T* PeerOf(HWND hwnd, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lparam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  return reinterpret_cast<T*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

// The window procedure of peers of class T: what T answers, T answers.
template <class T>
LRESULT CALLBACK PeerProc(HWND hwnd, UINT message, WPARAM wparam,
                          LPARAM lparam) {
  T* self = PeerOf<T>(hwnd, message, lparam);
  LRESULT result = 0;
  if (self && self->Answer(message, result)) return result;
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

class Win32Surface : public SurfacePeer {
 public:
  explicit Win32Surface(HWND parent) {
    hwnd_ = CreateWindowExA(0, kSurfaceClass, "", WS_CHILD | WS_VISIBLE, 0, 0,
                            0, 0, parent, nullptr, Instance(), this);
    if (!hwnd_) Raise(Err::kOutOfMemory);
  }
  ~Win32Surface() override {
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  Win32Surface(const Win32Surface&) = delete;
  Win32Surface& operator=(const Win32Surface&) = delete;

  void Place(int32_t left_px, int32_t top_px, int32_t width_px,
             int32_t height_px) override {
    MoveWindow(hwnd_, left_px, top_px, width_px, height_px, TRUE);
  }
  void Attach(Image* image) override {
    image_ = image;
    InvalidateRect(hwnd_, nullptr, FALSE);
  }
  void Repaint() override {
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }

  // The messages a surface answers itself; the rest go to Windows.
  bool Answer(UINT message, LRESULT& result) {
    switch (message) {
      case WM_PAINT:
        result = OnPaint();
        return true;
      case WM_ERASEBKGND:
        result = OnEraseBackground();
        return true;
    }
    return false;
  }

 private:
  LRESULT OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    RECT client;
    GetClientRect(hwnd_, &client);
    int w = 0, h = 0;
    if (image_ && !image_->empty() && image_->dc()) {
      w = image_->width();
      h = image_->height();
      BitBlt(dc, 0, 0, w, h, image_->dc(), 0, 0, SRCCOPY);
    }
    // Whatever the image does not cover shows the window background.
    HBRUSH brush = GetSysColorBrush(COLOR_WINDOW);
    RECT right = {w, 0, client.right, client.bottom};
    RECT below = {0, h, w, client.bottom};
    if (right.left < right.right) FillRect(dc, &right, brush);
    if (below.top < below.bottom) FillRect(dc, &below, brush);
    EndPaint(hwnd_, &ps);
    return 0;
  }
  // The paint covers every pixel, so erasing first would only flicker.
  static LRESULT OnEraseBackground() { return 1; }

  HWND hwnd_ = nullptr;
  Image* image_ = nullptr;
};

class Win32Window : public WindowPeer {
 public:
  explicit Win32Window(const WindowGeometry& g) {
    RECT outer = {0, 0, g.inner_width_px, g.inner_height_px};
    AdjustWindowRectEx(&outer, kFrameStyle, FALSE, kFrameExStyle);
    hwnd_ = CreateWindowExA(kFrameExStyle, kFrameClass, "Tapestrel",
                            kFrameStyle, g.left_px, g.top_px,
                            outer.right - outer.left, outer.bottom - outer.top,
                            nullptr, nullptr, Instance(), this);
    if (!hwnd_) Raise(Err::kOutOfMemory);
    SendMessageA(hwnd_, WM_SETICON, ICON_BIG,
                 reinterpret_cast<LPARAM>(ProgramIcon(SM_CXICON, SM_CYICON)));
    SendMessageA(
        hwnd_, WM_SETICON, ICON_SMALL,
        reinterpret_cast<LPARAM>(ProgramIcon(SM_CXSMICON, SM_CYSMICON)));
  }
  ~Win32Window() override {
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  std::unique_ptr<SurfacePeer> CreateSurfacePeer() override {
    return std::make_unique<Win32Surface>(hwnd_);
  }
  void MoveOuter(int32_t left_px, int32_t top_px) override {
    SetWindowPos(hwnd_, nullptr, left_px, top_px, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  HWND hwnd() override { return hwnd_; }
  void Show() override { ShowWindow(hwnd_, SW_SHOW); }
  void BringToFront() override {
    SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }

  bool Answer(UINT message, LRESULT& result) {
    if (message != WM_CLOSE) return false;
    result = OnClose();
    return true;
  }

 private:
  // The run ends the program itself; closing the window early would pull
  // the surfaces from under a save in progress.
  static LRESULT OnClose() { return 0; }

  HWND hwnd_ = nullptr;
};

void RegisterClasses() {
  static bool done = false;
  if (done) return;
  WNDCLASSEXA frame = {};
  frame.cbSize = sizeof frame;
  frame.lpfnWndProc = PeerProc<Win32Window>;
  frame.hInstance = Instance();
  frame.hIcon = ProgramIcon(SM_CXICON, SM_CYICON);
  frame.hIconSm = ProgramIcon(SM_CXSMICON, SM_CYSMICON);
  frame.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
  frame.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  frame.lpszClassName = kFrameClass;
  WNDCLASSEXA surface = {};
  surface.cbSize = sizeof surface;
  surface.lpfnWndProc = PeerProc<Win32Surface>;
  surface.hInstance = Instance();
  surface.hCursor = frame.hCursor;
  surface.lpszClassName = kSurfaceClass;
  for (const WNDCLASSEXA* c : {&frame, &surface}) {
    if (!RegisterClassExA(c) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      Raise(Err::kOutOfMemory);
  }
  done = true;
}

}  // namespace

std::unique_ptr<WindowPeer> NewWin32Window(const WindowGeometry& geometry) {
  RegisterClasses();
  return std::make_unique<Win32Window>(geometry);
}

}  // namespace tapestrel
