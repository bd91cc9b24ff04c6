#include "runtime/window/gtk/gtk_surface.h"

#include <algorithm>
#include <cstring>

#include "runtime/pictures/image/image.h"
#include "runtime/window/gtk/gtk_window.h"

namespace tapestrel {
namespace {

class GtkSurface : public SurfacePeer {
 public:
  explicit GtkSurface(GtkLayout* layout)
      : layout_(GTK_WIDGET(g_object_ref(layout))),
        area_(GTK_WIDGET(g_object_ref_sink(gtk_drawing_area_new()))) {
    // Shown only while some of it lies inside the window.
    gtk_widget_set_no_show_all(area_, TRUE);
    gtk_layout_put(layout, area_, 0, 0);
    g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect_swapped(layout_, "notify::width-request",
                             G_CALLBACK(OnWindowResized), this);
    g_signal_connect_swapped(layout_, "notify::height-request",
                             G_CALLBACK(OnWindowResized), this);
  }

  ~GtkSurface() override {
    g_signal_handlers_disconnect_by_data(area_, this);
    g_signal_handlers_disconnect_by_data(layout_, this);
    if (gtk_widget_get_parent(area_) == layout_)
      gtk_container_remove(GTK_CONTAINER(layout_), area_);
    g_object_unref(area_);
    g_object_unref(layout_);
  }

  GtkSurface(const GtkSurface&) = delete;
  GtkSurface& operator=(const GtkSurface&) = delete;

  void Place(int32_t left_px, int32_t top_px, int32_t width_px,
             int32_t height_px) override {
    left_ = left_px;
    top_ = top_px;
    width_ = width_px;
    height_ = height_px;
    Fit();
  }

  void Attach(Image* image) override {
    image_ = image;
    gtk_widget_queue_draw(area_);
  }

  void Repaint() override {
    gtk_widget_queue_draw(area_);
    GdkWindow* window = gtk_widget_get_window(area_);
    if (window != nullptr && gtk_widget_is_drawable(area_)) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gdk_window_process_updates(window, FALSE);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    ProcessPendingEvents();
  }

 private:
  // The widget covers only the part of the surface inside the window's inner
  // area: a surface may be far larger than the screen, and a window that big
  // is refused by X. What lies outside would be clipped anyway.
  void Fit() {
    if (gtk_widget_get_parent(area_) != layout_) return;
    int inner_w = 0, inner_h = 0;
    gtk_widget_get_size_request(layout_, &inner_w, &inner_h);
    const int64_t w = std::min<int64_t>(width_, int64_t{inner_w} - left_);
    const int64_t h = std::min<int64_t>(height_, int64_t{inner_h} - top_);
    gtk_layout_move(GTK_LAYOUT(layout_), area_, left_, top_);
    if (w <= 0 || h <= 0) {
      gtk_widget_hide(area_);
      return;
    }
    gtk_widget_set_size_request(area_, static_cast<int>(w),
                                static_cast<int>(h));
    gtk_widget_show(area_);
    gtk_widget_queue_draw(area_);
  }

  static void OnWindowResized(GtkSurface* self) { self->Fit(); }

  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    static_cast<GtkSurface*>(data)->Paint(cr);
    return TRUE;
  }

  // Converts only the rows and columns being painted, each composed as it
  // is read: a large image is never held whole for the window.
  void Paint(cairo_t* cr) {
    if (image_ == nullptr || image_->empty()) return;
    GdkRectangle clip;
    if (!gdk_cairo_get_clip_rectangle(cr, &clip)) return;
    const int x0 = std::max(clip.x, 0);
    const int y0 = std::max(clip.y, 0);
    const int x1 = std::min(clip.x + clip.width, image_->width());
    const int y1 = std::min(clip.y + clip.height, image_->height());
    if (x1 <= x0 || y1 <= y0) return;

    cairo_surface_t* part =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, x1 - x0, y1 - y0);
    if (cairo_surface_status(part) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(part);
      return;
    }
    cairo_surface_flush(part);
    unsigned char* data = cairo_image_surface_get_data(part);
    const size_t stride = cairo_image_surface_get_stride(part);
    for (int y = y0; y < y1; ++y) {
      const uint8_t* shown = image_->ShownRow(y);
      if (shown == nullptr) continue;
      const uint8_t* bgr = shown + 3 * static_cast<size_t>(x0);
      unsigned char* out = data + (y - y0) * stride;
      for (int x = x0; x < x1; ++x, bgr += 3, out += 4) {
        const uint32_t pixel = 0xFF000000u | uint32_t{bgr[2]} << 16 |
                               uint32_t{bgr[1]} << 8 | bgr[0];
        std::memcpy(out, &pixel, sizeof pixel);
      }
    }
    cairo_surface_mark_dirty(part);
    cairo_set_source_surface(cr, part, x0, y0);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_fill(cr);
    cairo_surface_destroy(part);
  }

  GtkWidget* layout_;
  GtkWidget* area_;
  Image* image_ = nullptr;
  int32_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
};

}  // namespace

std::unique_ptr<SurfacePeer> NewGtkSurface(GtkLayout* layout) {
  return std::make_unique<GtkSurface>(layout);
}

}  // namespace tapestrel
