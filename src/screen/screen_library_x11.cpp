/*
 * Adapts the X11 monitor, window and region helpers to the ScreenLibrary interface. Each call
 * makes sure of the connection first and then lists or captures through it. A listing stores the
 * helper's own rect or window info inside each entry, and a later capture hands that back instead
 * of looking the id up again.
 */
#include "screen/screen_library.h"

#include "screen/x11_image.h"
#include "screen/x11_monitors.h"

namespace lumenark::screen {
namespace {

frame_jpeg::RgbaImage to_rgba(Image image) { return {std::move(image.rgba), image.width, image.height}; }

class X11ScreenLibrary final : public ScreenLibrary {
 public:
  Result<std::vector<DisplayEntry>> list_displays() override {
    LUMENARK_RETURN_IF_ERROR(connect());
    LUMENARK_ASSIGN_OR_RETURN(std::vector<MonitorInfo> monitors, list_monitors(*connection_));
    std::vector<DisplayEntry> out;
    for (const MonitorInfo& m : monitors) {
      DisplayEntry d;
      d.id = m.id;
      d.x = m.rect.x;
      d.y = m.rect.y;
      d.width = m.rect.width;
      d.height = m.rect.height;
      // An unnamed monitor leaves the optional empty instead of holding "", which lets the caller
      // fall back to a numbered name.
      if (!m.name.empty()) d.name = m.name;
      d.rect = m.rect;
      out.push_back(std::move(d));
    }
    return out;
  }

  Result<frame_jpeg::RgbaImage> capture_display(const DisplayEntry& display) override {
    LUMENARK_RETURN_IF_ERROR(connect());
    LUMENARK_ASSIGN_OR_RETURN(Image image, capture_region(*connection_, display.rect));
    return to_rgba(std::move(image));
  }

  Result<std::vector<WindowEntry>> list_windows() override {
    LUMENARK_RETURN_IF_ERROR(connect());
    // The qualifier is needed: inside the class the bare name finds this method, which hides the
    // namespace function.
    LUMENARK_ASSIGN_OR_RETURN(std::vector<WindowInfo> windows, screen::list_windows(*connection_));
    std::vector<WindowEntry> out;
    for (WindowInfo& w : windows) {
      WindowEntry e;
      e.id = w.id;
      e.pid = w.pid;
      e.minimized = w.minimized;
      e.width = w.client.width;
      e.height = w.client.height;
      e.title = w.title;
      e.app_name = w.app_class;
      // This move comes last because the fields above are still read from w.
      e.info = std::move(w);
      out.push_back(std::move(e));
    }
    return out;
  }

  Result<frame_jpeg::RgbaImage> capture_window(const WindowEntry& window) override {
    LUMENARK_RETURN_IF_ERROR(connect());
    LUMENARK_ASSIGN_OR_RETURN(Image image, screen::capture_window(*connection_, window.info));
    return to_rgba(std::move(image));
  }

 private:
  // Opens the connection on first use and keeps it for later calls. A failed open leaves the
  // pointer null, so the next call tries again.
  Status connect() {
    if (connection_) return ok_status();
    LUMENARK_ASSIGN_OR_RETURN(connection_, X11Connection::open());
    return ok_status();
  }

  std::unique_ptr<X11Connection> connection_;
};

}  // namespace

std::unique_ptr<ScreenLibrary> make_x11_screen_library() { return std::make_unique<X11ScreenLibrary>(); }

}  // namespace lumenark::screen
