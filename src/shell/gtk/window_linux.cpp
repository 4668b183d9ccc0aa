// Window handles: every operation runs on the main thread, at once there or posted from elsewhere;
// queries from other threads wait for their answer, setters do not.
#include "shell/gtk/gtk_internal_linux.h"

#include <gdk/gdkx.h>
// Xlib names a type Status by macro; ours is the shell's.
#undef Status

namespace lumenark::shell::gtk {
namespace {

// Realizing creates the GdkWindow without showing it, so geometry and state can be asked of a
// window that was never shown. Without it gtk_widget_get_window would give null.
GdkWindow* gdk_of(WindowRecord& record) {
  if (!gtk_widget_get_realized(record.window)) gtk_widget_realize(record.window);
  return gtk_widget_get_window(record.window);
}

// Drops any fraction towards zero. The factor from window_scale is a whole number, so an 800 wide
// window at scale 2 gives exactly 1600.
std::int32_t scaled(int logical, double scale) { return static_cast<std::int32_t>(logical * scale); }

// The window's outer frame, window manager decorations included, in physical pixels.
PhysicalRect frame_rect(WindowRecord& record) {
  // GDK reports the frame in logical pixels, so position and size are both multiplied: a frame at
  // 10,20 of 800x600 becomes 20,40 of 1600x1200 at scale 2.
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_of(record), &frame);
  double scale = window_scale(record.window);
  return PhysicalRect{{scaled(frame.x, scale), scaled(frame.y, scale)},
                      {static_cast<std::uint32_t>(scaled(frame.width, scale)),
                       static_cast<std::uint32_t>(scaled(frame.height, scale))}};
}

// How long a centring waits for the window manager to carry out the asked size.
constexpr gint64 kCenterWaitUs = 3 * G_USEC_PER_SEC;

// Moves the window so that its frame stands in the middle of the work area of its display.
void center_now(WindowRecord& r) {
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_of(r), &frame);
  // Kept in logical pixels so that center_when_sized can tell a changed frame from one that only
  // moved. It is recorded even if no display is found below.
  r.centered_frame = {frame.width, frame.height};
  double scale = window_scale(r.window);
  auto display = display_of_rect(frame_rect(r));
  if (!display) return;
  const PhysicalRect& area = display->work_area;
  // The work area is physical while the frame and gtk_window_move are logical, so the sum is done
  // in physical pixels and divided at the end. For an area 3840 wide starting at 0 and an 800 wide
  // frame at scale 2, that is (3840 - 1600) / 2 / 2 = 560.
  int x = static_cast<int>((area.position.x + (static_cast<int>(area.size.width) - frame.width * scale) / 2) / scale);
  int y = static_cast<int>((area.position.y + (static_cast<int>(area.size.height) - frame.height * scale) / 2) / scale);
  gtk_window_move(GTK_WINDOW(r.window), x, y);
}

// True while the window system still shows a size other than the one asked for, or full screen.
bool size_pending(WindowRecord& r, int width, int height) {
  // Asks GDK rather than the record's fullscreen flag, because the flag changes with the request
  // while the window system follows later.
  if (gdk_window_get_state(gdk_of(r)) & GDK_WINDOW_STATE_FULLSCREEN) return true;
  // With no size ever asked for there is nothing to wait for.
  return r.asked_size && *r.asked_size != std::make_pair(width, height);
}

// A handle on a window, sharing its record and the poster to the main thread. Getters that need
// GTK or the record go through query and setters through operate; both check that the window is
// still open before touching it, so a handle may outlive its window.
class GtkShellWindow : public Window {
 public:
  GtkShellWindow(std::shared_ptr<MainPoster> poster, std::shared_ptr<WindowRecord> record)
      : poster_(std::move(poster)), record_(std::move(record)), label_(record_->label) {}

  // Answers from the handle's own copy, so it needs no trip to the main thread and still works
  // after the window has closed.
  const std::string& label() const override { return label_; }
  bool is_plain_webview_window() const override { return true; }

  // Reports the flag in the record, which set_fullscreen changes at once, before the window
  // manager has acted.
  Result<bool> is_fullscreen() override {
    return query<bool>([](WindowRecord& r) { return r.fullscreen; });
  }
  Result<bool> is_visible() override {
    return query<bool>([](WindowRecord& r) { return static_cast<bool>(gtk_widget_get_visible(r.window)); });
  }
  Result<bool> is_minimized() override {
    return query<bool>([](WindowRecord& r) {
      return (gdk_window_get_state(gdk_of(r)) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
  }
  Result<std::optional<DisplayDescription>> current_display() override {
    return query<std::optional<DisplayDescription>>(
        [](WindowRecord& r) -> Result<std::optional<DisplayDescription>> { return display_of_rect(frame_rect(r)); });
  }
  Result<std::string> title() override {
    return query<std::string>([](WindowRecord& r) {
      // GTK gives null for a window that never had a title.
      const char* title = gtk_window_get_title(GTK_WINDOW(r.window));
      return std::string(title ? title : "");
    });
  }
  Result<PhysicalRect> outer_rect() override {
    return query<PhysicalRect>([](WindowRecord& r) { return frame_rect(r); });
  }
  Result<PhysicalRect> inner_rect() override {
    return query<PhysicalRect>([](WindowRecord& r) {
      GdkWindow* gdk = gdk_of(r);
      int x = 0, y = 0;
      // The origin is that of the window's own area on the screen, whereas outer_rect starts from
      // the frame around it.
      gdk_window_get_origin(gdk, &x, &y);
      double scale = window_scale(r.window);
      return PhysicalRect{{scaled(x, scale), scaled(y, scale)},
                          {static_cast<std::uint32_t>(scaled(gdk_window_get_width(gdk), scale)),
                           static_cast<std::uint32_t>(scaled(gdk_window_get_height(gdk), scale))}};
    });
  }
  Result<double> scale_factor() override {
    return query<double>([](WindowRecord& r) { return window_scale(r.window); });
  }
  Result<std::uint64_t> native_id() override {
    return query<std::uint64_t>([](WindowRecord& r) -> Result<std::uint64_t> {
      GdkWindow* gdk = gdk_of(r);
      // On another GDK backend, such as Wayland, there is no XID to ask for.
      if (!GDK_IS_X11_WINDOW(gdk)) return fail("the window has no X11 id");
      return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
    });
  }

  Status show() override {
    return operate([](WindowRecord& r) { gtk_widget_show(r.window); });
  }
  Status hide() override {
    return operate([](WindowRecord& r) { gtk_widget_hide(r.window); });
  }
  Status unminimize() override {
    return operate([](WindowRecord& r) { gtk_window_deiconify(GTK_WINDOW(r.window)); });
  }
  Status set_fullscreen(bool on) override {
    return operate([on](WindowRecord& r) {
      r.fullscreen = on;
      // Drops a waiting centring, which would otherwise move the window if full screen ended
      // before the deadline. Leaving full screen keeps one that is waiting.
      if (on) r.center_until_us = 0;
      if (on) {
        gtk_window_fullscreen(GTK_WINDOW(r.window));
      } else {
        gtk_window_unfullscreen(GTK_WINDOW(r.window));
      }
    });
  }
  Status set_decorations(bool on) override {
    return operate([on](WindowRecord& r) { gtk_window_set_decorated(GTK_WINDOW(r.window), on); });
  }
  Status set_size_logical(double width, double height) override {
    return operate([width, height](WindowRecord& r) {
      // GTK wants sizes of at least 1, so 0.4 is cut to 0 and then raised to 1.
      resize(r, std::max(1, static_cast<int>(width)), std::max(1, static_cast<int>(height)));
    });
  }
  Status set_size_physical(std::uint32_t width, std::uint32_t height) override {
    return operate([width, height](WindowRecord& r) {
      double scale = window_scale(r.window);
      // Physical sizes are divided by the scale and cut down: 1601 at scale 2 becomes 800 logical
      // pixels.
      resize(r, std::max(1, static_cast<int>(width / scale)), std::max(1, static_cast<int>(height / scale)));
    });
  }
  Status set_position_physical(std::int32_t x, std::int32_t y) override {
    return operate([x, y](WindowRecord& r) {
      r.center_until_us = 0;  // an explicit place wins over a centring still waiting
      double scale = window_scale(r.window);
      gtk_window_move(GTK_WINDOW(r.window), static_cast<int>(x / scale), static_cast<int>(y / scale));
    });
  }
  Status center() override {
    return operate([](WindowRecord& r) {
      // Centres at once with the present frame, then leaves the request open for kCenterWaitUs so
      // that center_when_sized can repeat it. If 800x600 was asked for but GDK still shows
      // 1024x768, pending is true and the arrival of the size leads to another centring.
      center_now(r);
      GdkWindow* gdk = gdk_of(r);
      bool pending = size_pending(r, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
      // Zero stands for no centring waiting; any other value is a deadline on the monotonic clock.
      r.center_until_us = g_get_monotonic_time() + kCenterWaitUs;
      r.center_waits_for_size = pending;
    });
  }
  Status set_focus() override {
    return operate([](WindowRecord& r) { gtk_window_present(GTK_WINDOW(r.window)); });
  }
  Status set_minimizable(bool on) override {
    return operate([on](WindowRecord& r) {
      r.minimizable = on;
      apply_functions(r);
    });
  }
  Status set_closable(bool on) override {
    return operate([on](WindowRecord& r) {
      r.closable = on;
      // GTK sets the window functions itself in this call and knows only about closing, so
      // apply_functions has to come afterwards to put the minimize setting back.
      gtk_window_set_deletable(GTK_WINDOW(r.window), on);
      apply_functions(r);
    });
  }
  Status set_visible_on_all_workspaces(bool on) override {
    return operate([on](WindowRecord& r) {
      if (on) {
        gtk_window_stick(GTK_WINDOW(r.window));
      } else {
        gtk_window_unstick(GTK_WINDOW(r.window));
      }
    });
  }
  Status close() override {
    // Takes the same way as the window's close button, through delete-event, so a handler of that
    // event can still keep the window open.
    return operate([](WindowRecord& r) { gtk_window_close(GTK_WINDOW(r.window)); });
  }

 private:
  // The asked size is noted before GTK is told, since size_pending compares it with what the
  // window system shows. A resize that bypassed this method would leave centring waiting for an
  // old size.
  static void resize(WindowRecord& r, int width, int height) {
    r.asked_size = std::make_pair(width, height);
    gtk_window_resize(GTK_WINDOW(r.window), width, height);
  }

  // The window manager's buttons: GDK_FUNC_ALL with other bits set means "all but those".
  static void apply_functions(WindowRecord& r) {
    // Both flags are rebuilt into one mask on each call, because gdk_window_set_functions replaces
    // the earlier setting. With only minimizable off, the mask is GDK_FUNC_ALL |
    // GDK_FUNC_MINIMIZE; with both on, it is GDK_FUNC_ALL alone.
    int removed = (r.minimizable ? 0 : GDK_FUNC_MINIMIZE) | (r.closable ? 0 : GDK_FUNC_CLOSE);
    gdk_window_set_functions(gdk_of(r), static_cast<GdkWMFunction>(removed ? (GDK_FUNC_ALL | removed) : GDK_FUNC_ALL));
  }

  // Runs work on the main thread and returns its answer. The lambda holds its own reference to the
  // record, and the closed check sits inside it so that it is made where the window is used, right
  // before work runs.
  template <typename T, typename F>
  Result<T> query(F work) {
    auto record = record_;
    return call_on_main<T>(*poster_, [record, work]() -> Result<T> {
      if (record->closed.load() || record->window == nullptr) return fail(kWindowClosed);
      return work(*record);
    });
  }

  // Runs work at once on the main thread or posts it from another. From another thread an ok
  // status means only that the work was queued: if the window closes before its turn, run skips it
  // and nobody is told.
  template <typename F>
  Status operate(F work) {
    // Gives the caller an early failure; run checks again because the window may close between
    // posting and running.
    if (record_->closed.load()) return fail(kWindowClosed);
    auto record = record_;
    auto run = [record, work] {
      if (!record->closed.load() && record->window != nullptr) work(*record);
    };
    if (poster_->on_main_thread()) {
      run();
      return ok_status();
    }
    if (!poster_->post(run)) return fail(kMainLoopGone);
    return ok_status();
  }

  std::shared_ptr<MainPoster> poster_;
  // Must stay declared before label_, which the constructor copies out of record_ after the
  // parameter has been moved from.
  std::shared_ptr<WindowRecord> record_;
  std::string label_;
};

}  // namespace

WindowPtr make_window_handle(std::shared_ptr<MainPoster> poster, std::shared_ptr<WindowRecord> record) {
  return std::make_shared<GtkShellWindow>(std::move(poster), std::move(record));
}

// Carries on what center() began, given the window's current size. A successful centring leaves
// the deadline in place, so a later frame change before it can centre the window again.
void center_when_sized(WindowRecord& record, int width, int height) {
  if (record.center_until_us == 0 || record.window == nullptr) return;
  if (g_get_monotonic_time() > record.center_until_us) {
    record.center_until_us = 0;
    return;
  }
  // Returns with the request still open, so a later call can finish it.
  if (size_pending(record, width, height)) return;
  // Decorations coming back change the frame after the size has arrived: centre again then, but
  // leave alone a window that only moved (the operator may be dragging it).
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_of(record), &frame);
  // After centring a frame of 800x600, decorations that make it 800x637 cause another centring,
  // while a plain move leaves the extents equal and stops here. center_waits_for_size lets one
  // centring through even when the frame is the same.
  if (record.centered_frame == std::make_pair(frame.width, frame.height) && !record.center_waits_for_size) return;
  record.center_waits_for_size = false;
  center_now(record);
}

// A null window counts as unscaled, which spares callers a check.
double window_scale(GtkWidget* window) { return window ? gtk_widget_get_scale_factor(window) : 1.0; }

}  // namespace lumenark::shell::gtk
