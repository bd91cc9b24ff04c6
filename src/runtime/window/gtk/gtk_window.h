// The work window on GTK 3: a GtkWindow whose inner area is a GtkLayout, so
// that surfaces larger than the window are clipped instead of growing it.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "runtime/window/backend.h"

namespace tapestrel {

class GtkWorkWindow : public WindowPeer {
 public:
  // `on_gone` runs when the peer is destroyed, so the backend stops using
  // the window for its message boxes.
  GtkWorkWindow(const WindowGeometry& geometry, GList* icons,
                std::function<void(GtkWorkWindow*)> on_gone);
  ~GtkWorkWindow() override;
  GtkWorkWindow(const GtkWorkWindow&) = delete;
  GtkWorkWindow& operator=(const GtkWorkWindow&) = delete;

  std::unique_ptr<SurfacePeer> CreateSurfacePeer() override;
  void MoveOuter(int32_t left_px, int32_t top_px) override;
  void Show() override;
  void BringToFront() override;
  void OnSetWindowPos(HWND insert_after, int x, int y, int cx, int cy,
                      UINT flags) override;

  GtkWindow* window() const { return GTK_WINDOW(window_); }

 private:
  void ResizeOuter(int cx, int cy);

  GtkWidget* window_;
  GtkWidget* layout_;
  std::function<void(GtkWorkWindow*)> on_gone_;
};

// Runs every event the main loop has ready, then returns.
void ProcessPendingEvents();

}  // namespace tapestrel
