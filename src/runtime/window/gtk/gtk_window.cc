#include "runtime/window/gtk/gtk_window.h"

#include <algorithm>
#include <utility>

#include "runtime/window/backend.h"
#include "runtime/window/gtk/gtk_surface.h"

namespace tapestrel {
namespace {

// X refuses windows with a side beyond 16 bits' signed range.
constexpr int kMaxSide = 32767;

// The program has no close handler: the window stays until the run ends,
// whatever the title bar's close button asks.
gboolean KeepOpen(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

}  // namespace

void ProcessPendingEvents() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

GtkWorkWindow::GtkWorkWindow(const WindowGeometry& geometry, GList* icons,
                             std::function<void(GtkWorkWindow*)> on_gone)
    : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      layout_(gtk_layout_new(nullptr, nullptr)),
      on_gone_(std::move(on_gone)) {
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, kTitle);
  if (icons != nullptr) gtk_window_set_icon_list(window, icons);
  gtk_window_set_resizable(window, FALSE);
  // Shown and top-most, but never the active window: what the user types
  // meanwhile stays where it was going. The boxes, which want an answer,
  // take the focus themselves.
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  // Positions then name the frame's top-left corner, as on Windows.
  gtk_window_set_gravity(window, GDK_GRAVITY_NORTH_WEST);
  gtk_window_move(window, geometry.left_px, geometry.top_px);
  gtk_widget_set_size_request(
      layout_, std::clamp(geometry.inner_width_px, 1, kMaxSide),
      std::clamp(geometry.inner_height_px, 1, kMaxSide));
  gtk_container_add(GTK_CONTAINER(window_), layout_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(KeepOpen), nullptr);
}

GtkWorkWindow::~GtkWorkWindow() {
  if (on_gone_) on_gone_(this);
  gtk_widget_destroy(window_);
  ProcessPendingEvents();
}

std::unique_ptr<SurfacePeer> GtkWorkWindow::CreateSurfacePeer() {
  return NewGtkSurface(GTK_LAYOUT(layout_));
}

void GtkWorkWindow::MoveOuter(int32_t left_px, int32_t top_px) {
  gtk_window_move(window(), left_px, top_px);
}

void GtkWorkWindow::Show() { gtk_widget_show_all(window_); }

// Raised, not presented: presenting would ask the window manager to
// activate it.
void GtkWorkWindow::BringToFront() {
  gtk_widget_show_all(window_);
  gdk_window_raise(gtk_widget_get_window(window_));
}

void GtkWorkWindow::OnSetWindowPos(HWND insert_after, int x, int y, int cx,
                                   int cy, UINT flags) {
  if (insert_after == HWND_TOPMOST) gtk_window_set_keep_above(window(), TRUE);
  if (!(flags & SWP_NOMOVE)) gtk_window_move(window(), x, y);
  if (!(flags & SWP_NOSIZE)) ResizeOuter(cx, cy);
  if (flags & SWP_FRAMECHANGED) gtk_widget_queue_resize(window_);
  if (flags & SWP_SHOWWINDOW) gtk_widget_show_all(window_);
}

// cx and cy are the outer size, frame included; the frame is known only
// once the window manager has put one around the window.
void GtkWorkWindow::ResizeOuter(int cx, int cy) {
  int frame_w = 0, frame_h = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
    GdkRectangle outer;
    gdk_window_get_frame_extents(gdk, &outer);
    frame_w = std::max(0, outer.width - gdk_window_get_width(gdk));
    frame_h = std::max(0, outer.height - gdk_window_get_height(gdk));
  }
  gtk_widget_set_size_request(layout_, std::clamp(cx - frame_w, 1, kMaxSide),
                              std::clamp(cy - frame_h, 1, kMaxSide));
}

}  // namespace tapestrel
