/*
 * Turns parts of the X screen into RGBA pictures. A window capture looks up where the window is
 * now and passes its frame on as a region; the region is clipped to the root window and then read
 * and converted by the common reader. A failure at any stage comes back as an error text and no
 * picture.
 */
#include "screen/x11_image.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "screen/pixels.h"

namespace lumenark::screen {

// The rectangle must already lie inside the drawable and fit 16-bit coordinates, since it is cast
// without a check here; capture_region clips first.
Result<Image> read_drawable(X11Connection& connection, xcb_drawable_t drawable, std::uint8_t depth, Rect rect) {
  // The conversion expects four bytes per pixel with blue first, which needs 32 bits and least
  // significant byte first.
  if (connection.bits_per_pixel(depth) != 32 || !connection.lsb_first()) {
    return fail("The X screen's pixel format is not supported (depth " + std::to_string(depth) + ")");
  }
  xcb_connection_t* c = connection.raw();
  xcb_generic_error_t* error = nullptr;
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(rect.x),
                                        static_cast<std::int16_t>(rect.y), static_cast<std::uint16_t>(rect.width),
                                        static_cast<std::uint16_t>(rect.height), ~0u),
                          &error),
      &std::free);
  if (!reply) {
    std::string text = x11_error_text("GetImage", error);
    std::free(error);
    return fail(text);
  }
  const std::size_t stride = static_cast<std::size_t>(rect.width) * 4;
  const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
  // The conversion reads stride * height bytes, 8294400 for 1920 x 1080, so a shorter reply has to
  // stop here.
  if (length < stride * rect.height) return fail("X11 GetImage answered a short picture");
  Image image;
  image.width = rect.width;
  image.height = rect.height;
  bgrx_to_rgba(xcb_get_image_data(reply.get()), stride, 0, 0, rect.width, rect.height, image.rgba);
  return image;
}

Result<Image> capture_region(X11Connection& connection, Rect region) {
  const Rect root = connection.root_rect();
  // 64-bit sums keep x + width from overflowing. On a 3840 x 1080 desktop, a 100 x 100 region at
  // (3830, 1070) ends at 3840 and 1080, leaving 10 x 10.
  const std::int64_t left = std::max<std::int64_t>(region.x, 0);
  const std::int64_t top = std::max<std::int64_t>(region.y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{region.x} + region.width, root.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{region.y} + region.height, root.height);
  if (right <= left || bottom <= top) return fail("The region is not on the screen");
  const Rect clipped{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                     static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
  // The root window's depth is the screen's.
  const xcb_setup_t* setup = xcb_get_setup(connection.raw());
  std::uint8_t depth = 24;
  for (auto it = xcb_setup_roots_iterator(setup); it.rem; xcb_screen_next(&it)) {
    if (it.data->root == connection.root()) depth = it.data->root_depth;
  }
  return read_drawable(connection, connection.root(), depth, clipped);
}

Result<Image> capture_window(X11Connection& connection, const WindowInfo& window) {
  // Just the id of the passed window is used, because its stored position may be out of date by
  // now.
  auto now = describe_window(connection, window.id);
  if (!now.ok()) return fail("The window is gone");
  if (now->minimized) return fail("The window is minimized");
  return capture_region(connection, now->outer);
}

}  // namespace lumenark::screen
