#include "runtime/window/gtk/gtk_backend.h"

#include <atk-bridge.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <optional>
#include <string>

#include "runtime/window/gtk/gtk_icon.h"
#include "runtime/window/gtk/gtk_window.h"

namespace tapestrel {
namespace {

constexpr double kDefaultDpi = 96;

// A resolution outside this range is taken for a wrong report.
bool Plausible(double dpi) { return dpi >= 24 && dpi <= 1200; }

uint32_t ToRgb(const GdkRGBA& c) {
  auto byte = [](double v) {
    return static_cast<uint32_t>(std::clamp(v, 0.0, 1.0) * 255 + 0.5);
  };
  return byte(c.red) << 16 | byte(c.green) << 8 | byte(c.blue);
}

// The theme's colours of text views: the nearest thing GTK has to the
// Windows window background and window text colours.
uint32_t ThemeColor(const char* name, uint32_t fallback) {
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GdkRGBA color;
  const bool found = gtk_style_context_lookup_color(
      gtk_widget_get_style_context(probe), name, &color);
  gtk_widget_destroy(probe);
  return found ? ToRgb(color) : fallback;
}

// A box wants an answer, and one without an owner (the file list not
// found, perhaps at login) has nothing of ours to open above: on X the
// window manager is told it comes from the user's latest action, so that
// focus-stealing prevention lets it come to the front with the keys.
// Elsewhere the toolkit has no such say.
void ComeToFront([[maybe_unused]] GtkWindow* box) {
#ifdef GDK_WINDOWING_X11
  gtk_widget_realize(GTK_WIDGET(box));
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(box));
  if (GDK_IS_X11_WINDOW(window))
    gdk_x11_window_set_user_time(window, gdk_x11_get_server_time(window));
#endif
}

// Sets a variable of the environment until the end of a scope, then gives
// back what the user had, so that the programs the run starts see theirs.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* had = g_getenv(name)) had_ = had;
    g_setenv(name, value, TRUE);
  }
  ~ScopedVariable() {
    if (had_) {
      g_setenv(name_, had_->c_str(), TRUE);
    } else {
      g_unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> had_;
};

class GtkBackend : public Backend {
 public:
  GtkBackend()
      : icons_(LoadProgramIcons()),
        window_background_(ThemeColor("theme_base_color", 0xFFFFFF)),
        window_text_(ThemeColor("theme_text_color", 0x000000)) {
    if (icons_ != nullptr) gtk_window_set_default_icon_list(icons_);
    MeasureScreen();
  }

  ~GtkBackend() override { g_list_free_full(icons_, g_object_unref); }

  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  void ShowMessage(const std::string& text, Icon icon) override {
    JoinAccessibilityBus();
    GtkWindow* parent = work_window_ ? work_window_->window() : nullptr;
    // Labels need UTF-8; a file name in another encoding still shows.
    gchar* shown = g_utf8_make_valid(text.data(), text.size());
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GTK_DIALOG_MODAL,
        icon == Icon::kError ? GTK_MESSAGE_ERROR : GTK_MESSAGE_WARNING,
        GTK_BUTTONS_OK, "%s", shown);
    g_free(shown);
    GtkWindow* window = GTK_WINDOW(dialog);
    gtk_window_set_title(window, kTitle);
    // The work window is top-most; the box must not open beneath it.
    gtk_window_set_keep_above(window, TRUE);
    if (parent == nullptr) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // GTK 3 no longer draws the message type's icon by itself.
    GtkWidget* image = gtk_image_new_from_icon_name(
        icon == Icon::kError ? "dialog-error" : "dialog-warning",
        GTK_ICON_SIZE_DIALOG);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_show(image);
    ComeToFront(window);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Gone from the screen before the run goes on.
    ProcessPendingEvents();
  }

  void Yield() override { ProcessPendingEvents(); }

  double TwipsPerPixelX() override { return 1440 / dpi_x_; }
  double TwipsPerPixelY() override { return 1440 / dpi_y_; }

  uint32_t SysColor(int index) override {
    if (index == 5) return window_background_;
    if (index == 8) return window_text_;
    return 0;
  }

  std::unique_ptr<WindowPeer> CreateWindowPeer(
      const WindowGeometry& geometry) override {
    auto forget = [this](GtkWorkWindow* gone) {
      if (work_window_ == gone) work_window_ = nullptr;
    };
    auto peer = std::make_unique<GtkWorkWindow>(geometry, icons_, forget);
    work_window_ = peer.get();
    return peer;
  }

 private:
  // A box is read out by screen readers; the work window, gone in a moment,
  // is not. The bridge joins the bus before the first box opens, so that
  // the box is announced as it is shown (unless the user's own NO_AT_BRIDGE,
  // which the bridge reads, says otherwise).
  void JoinAccessibilityBus() {
    if (joined_accessibility_bus_) return;
    joined_accessibility_bus_ = true;
    atk_bridge_adaptor_init(nullptr, nullptr);
  }

  // The user's logical resolution when set (Xft.dpi), as Windows' logical
  // DPI; else the primary monitor's physical size, which has both axes.
  void MeasureScreen() {
    gtk_settings_get_default();
    const double logical = gdk_screen_get_resolution(gdk_screen_get_default());
    if (Plausible(logical)) {
      dpi_x_ = dpi_y_ = logical;
      return;
    }
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int width_mm = gdk_monitor_get_width_mm(monitor);
    const int height_mm = gdk_monitor_get_height_mm(monitor);
    if (width_mm <= 0 || height_mm <= 0) return;
    const double x = area.width * 25.4 / width_mm;
    const double y = area.height * 25.4 / height_mm;
    if (Plausible(x) && Plausible(y)) {
      dpi_x_ = x;
      dpi_y_ = y;
    }
  }

  bool joined_accessibility_bus_ = false;
  GList* icons_;
  uint32_t window_background_;
  uint32_t window_text_;
  double dpi_x_ = kDefaultDpi;
  double dpi_y_ = kDefaultDpi;
  GtkWorkWindow* work_window_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> MakeGtkBackend(int argc, char** argv) {
  // GTK would take its own options out of the command line, but the whole
  // argument text belongs to the program: GTK sees the program's name only.
  int gtk_argc = argc > 0 ? 1 : 0;
  char* gtk_args[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  char** gtk_argv = gtk_args;
  // Two things GTK does as it starts that the work window never needs:
  // probing OpenGL, which on a display that has not yet cached its visuals
  // (the first GTK program after a login) loads the GL driver and LLVM, half
  // of a display's start-up then; and joining the accessibility bus, which
  // may have to be started first. The boxes join it when they open.
  ScopedVariable no_gl("GDK_GL", "disable");
  ScopedVariable no_bridge("NO_AT_BRIDGE", "1");
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) return nullptr;
  return std::make_unique<GtkBackend>();
}

}  // namespace tapestrel
