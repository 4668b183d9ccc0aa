// Displays from the X server's RandR monitors, which include virtual monitors that split one output
// (GDK lists only monitors that own an output). GDK supplies the work area and the scale factor.
#include <algorithm>

#include "shell/gtk/gtk_internal_linux.h"

#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
// Xlib names a type Status by macro; ours is the shell's.
#undef Status

namespace lumenark::shell::gtk {
namespace {

struct Listed {
  // In the order the monitors were reported; primary is an index into this list and stays empty
  // when no monitor is flagged.
  std::vector<DisplayDescription> displays;
  std::optional<std::size_t> primary;
};

// Shared area in square pixels, multiplied in 64 bits; rectangles that only touch give 0. For
// 1920x1080 at 0,0 and 800x600 at 1500,100 the shared part is 420 by 600, so 252000.
std::int64_t overlap(const PhysicalRect& a, const PhysicalRect& b) {
  std::int64_t left = std::max<std::int64_t>(a.position.x, b.position.x);
  std::int64_t top = std::max<std::int64_t>(a.position.y, b.position.y);
  std::int64_t right = std::min<std::int64_t>(a.position.x + a.size.width, b.position.x + b.size.width);
  std::int64_t bottom = std::min<std::int64_t>(a.position.y + a.size.height, b.position.y + b.size.height);
  return right > left && bottom > top ? (right - left) * (bottom - top) : 0;
}

// Not symmetric: when the two share nothing, the answer is the first rectangle, so a monitor keeps
// its full area instead of getting an empty one.
PhysicalRect intersection(const PhysicalRect& a, const PhysicalRect& b) {
  std::int32_t left = std::max(a.position.x, b.position.x);
  std::int32_t top = std::max(a.position.y, b.position.y);
  std::int64_t right = std::min<std::int64_t>(a.position.x + a.size.width, b.position.x + b.size.width);
  std::int64_t bottom = std::min<std::int64_t>(a.position.y + a.size.height, b.position.y + b.size.height);
  // This check must come before the casts below, because a negative difference would turn into a
  // huge unsigned size.
  if (right <= left || bottom <= top) return a;
  return {{left, top}, {static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)}};
}

// Turns GDK's logical pixels into physical ones: 1920x1080 at scale 2 becomes 3840x2160.
PhysicalRect scaled_rect(const GdkRectangle& r, double scale) {
  return {{static_cast<std::int32_t>(r.x * scale), static_cast<std::int32_t>(r.y * scale)},
          {static_cast<std::uint32_t>(r.width * scale), static_cast<std::uint32_t>(r.height * scale)}};
}

DisplayDescription from_gdk(GdkMonitor* monitor) {
  GdkRectangle geometry{}, area{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &area);
  double scale = gdk_monitor_get_scale_factor(monitor);
  DisplayDescription display;
  // The name stays unset when GDK knows no model, so callers need a fallback for it.
  if (const char* model = gdk_monitor_get_model(monitor); model && *model) display.name = model;
  PhysicalRect rect = scaled_rect(geometry, scale);
  display.position = rect.position;
  display.size = rect.size;
  display.work_area = scaled_rect(area, scale);
  display.scale_factor = scale;
  return display;
}

// Tries RandR first and falls back to GDK's own monitors when that gave nothing. Success may still
// mean an empty list; only a missing display is an error.
Result<Listed> list() {
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk == nullptr) return fail("no display is open");
  Listed listed;
  if (GDK_IS_X11_DISPLAY(gdk)) {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk);
    int count = 0;
    // True asks for active monitors only. The array belongs to the caller and is released in one
    // piece after the loop.
    XRRMonitorInfo* monitors = XRRGetMonitors(x, DefaultRootWindow(x), True, &count);
    for (int i = 0; monitors != nullptr && i < count; ++i) {
      DisplayDescription display;
      // The monitor's name arrives as an atom; Xlib allocates its text, which has to be copied
      // before XFree.
      if (char* name = XGetAtomName(x, monitors[i].name)) {
        display.name = name;
        XFree(name);
      }
      display.position = {monitors[i].x, monitors[i].y};
      display.size = {static_cast<std::uint32_t>(monitors[i].width), static_cast<std::uint32_t>(monitors[i].height)};
      PhysicalRect rect{display.position, display.size};
      // GDK's monitor under this one's centre tells the scale and the area the panels leave free.
      GdkMonitor* under = gdk_display_get_monitor_at_point(gdk, monitors[i].x + monitors[i].width / 2,
                                                          monitors[i].y + monitors[i].height / 2);
      display.scale_factor = under ? gdk_monitor_get_scale_factor(under) : 1.0;
      display.work_area = rect;
      if (under) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(under, &area);
        // GDK's monitor may span several virtual ones, so its work area is cut down to this one.
        // With a 1920x1080 output split in halves and a 27 pixel panel on top, the left half gets
        // 960x1053 at 0,27.
        display.work_area = intersection(rect, scaled_rect(area, display.scale_factor));
      }
      // The index is taken before the push, so it names the entry about to be added. The first
      // flagged monitor wins.
      if (monitors[i].primary && !listed.primary) listed.primary = listed.displays.size();
      listed.displays.push_back(std::move(display));
    }
    if (monitors) XRRFreeMonitors(monitors);
  }
  // Reached on a display that is not X11, and on X11 when RandR reported no monitors.
  if (listed.displays.empty()) {
    int count = gdk_display_get_n_monitors(gdk);
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(gdk, i);
      if (gdk_monitor_is_primary(monitor) && !listed.primary) listed.primary = listed.displays.size();
      listed.displays.push_back(from_gdk(monitor));
    }
  }
  return listed;
}

}  // namespace

Result<std::vector<DisplayDescription>> list_displays() {
  LUMENARK_ASSIGN_OR_RETURN(Listed listed, list());
  return listed.displays;
}

Result<std::optional<DisplayDescription>> primary_display_of() {
  LUMENARK_ASSIGN_OR_RETURN(Listed listed, list());
  // No monitors is an empty answer, not an error, and it must be caught before index 0 is used
  // below.
  if (listed.displays.empty()) return std::optional<DisplayDescription>();
  return std::optional<DisplayDescription>(listed.displays[listed.primary.value_or(0)]);
}

// A failed listing also gives no display, so callers cannot tell it from a rectangle that lies off
// every monitor.
std::optional<DisplayDescription> display_of_rect(const PhysicalRect& rect) {
  auto listed = list();
  if (!listed.ok()) return std::nullopt;
  std::optional<DisplayDescription> best;
  std::int64_t best_overlap = 0;
  for (const auto& display : listed->displays) {
    std::int64_t shared = overlap(rect, PhysicalRect{display.position, display.size});
    // Strictly greater, so a tie stays with the earlier display and zero overlap never counts. A
    // window 1000 wide at x 1500 over two 1920 wide displays side by side shares 420 columns with
    // the first and 580 with the second, so the second is chosen.
    if (shared > best_overlap) {
      best_overlap = shared;
      best = display;
    }
  }
  return best;
}

}  // namespace lumenark::shell::gtk
