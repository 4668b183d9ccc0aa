// One thread's own connection to the X server, through XCB (each request answers its own error, so
// capture threads never meet a process-wide error handler). The connection belongs to the thread that
// opened it; open one per thread. Also the property and geometry helpers the window list and the
// window capture share.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <xcb/xcb.h>

#include "base/result.h"

namespace lumenark::screen {

// A rectangle in desktop (root window) pixels.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

class X11Connection {
 public:
  // Connects to $DISPLAY; an error text when there is no display to reach.
  [[nodiscard]] static Result<std::unique_ptr<X11Connection>> open();
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  xcb_connection_t* raw() const { return connection_; }
  xcb_window_t root() const { return screen_->root; }
  Rect root_rect() const { return {0, 0, screen_->width_in_pixels, screen_->height_in_pixels}; }
  // Bits per pixel of images of this depth; 0 when the server has no such format.
  std::uint8_t bits_per_pixel(std::uint8_t depth) const;
  bool lsb_first() const;

  // The atom of `name` (created when missing), cached; XCB_ATOM_NONE on failure.
  xcb_atom_t atom(std::string_view name);

  // A window property's raw bytes and format (8, 16 or 32); empty when absent or unreadable.
  struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> values32() const;
  };
  std::optional<Property> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY);

  // Whether `window` still exists.
  bool window_exists(xcb_window_t window);
  // The top-level ancestor of `window` (the window manager's frame, or the window itself without one).
  Result<xcb_window_t> top_level(xcb_window_t window);
  // The window's rectangle in root coordinates (border excluded).
  Result<Rect> root_geometry(xcb_window_t window);

 private:
  X11Connection(xcb_connection_t* connection, xcb_screen_t* screen);
  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
  std::map<std::string, xcb_atom_t, std::less<>> atoms_;
};

// The text of an X error (request and error code).
std::string x11_error_text(std::string_view request, const xcb_generic_error_t* error);

}  // namespace lumenark::screen
