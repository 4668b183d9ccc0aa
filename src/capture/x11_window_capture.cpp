#include "capture/x11_window_capture.h"

#include <cstdlib>
#include <cstring>

#include <xcb/composite.h>

#include "screen/x11_windows.h"

namespace lumenark::capture {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

std::string take_error(std::string_view request, xcb_generic_error_t* error) {
  std::string text = screen::x11_error_text(request, error);
  std::free(error);
  return text;
}

}  // namespace

Result<std::unique_ptr<X11WindowCapture>> X11WindowCapture::start(std::uint64_t window_id) {
  if (window_id == 0 || window_id > 0xffffffffu) return fail("Not an X11 window id");
  auto connection = screen::X11Connection::open();
  if (!connection.ok()) return connection.error();
  xcb_connection_t* c = (*connection)->raw();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_composite_id);
  if (!ext || !ext->present) return fail("The X server has no Composite extension");
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_composite_query_version_reply_t> version(
      xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), &error), &std::free);
  if (!version) return fail(take_error("CompositeQueryVersion", error));
  if (version->major_version == 0 && version->minor_version < 2) {
    return fail("The X server's Composite extension is too old");
  }
  const auto client = static_cast<std::uint32_t>(window_id);
  auto frame = (*connection)->top_level(client);
  if (!frame.ok()) return frame.error();
  // Automatic redirection keeps the screen as it is and gives us the window's own copy.
  if (auto* e = xcb_request_check(c, xcb_composite_redirect_window_checked(c, *frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
    return fail(take_error("CompositeRedirectWindow", e));
  }
  return std::unique_ptr<X11WindowCapture>(new X11WindowCapture(std::move(*connection), client, *frame));
}

X11WindowCapture::X11WindowCapture(std::unique_ptr<screen::X11Connection> connection, std::uint32_t client,
                                   std::uint32_t frame)
    : connection_(std::move(connection)), client_(client), frame_(frame) {}

X11WindowCapture::~X11WindowCapture() {
  free_pixmap();
  xcb_composite_unredirect_window(connection_->raw(), frame_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(connection_->raw());
}

Status X11WindowCapture::follow_frame(std::uint32_t frame) {
  xcb_connection_t* c = connection_->raw();
  free_pixmap();
  xcb_composite_unredirect_window(c, frame_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);  // may be gone already
  frame_ = frame;
  if (auto* e = xcb_request_check(c, xcb_composite_redirect_window_checked(c, frame_, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
    return fail(take_error("CompositeRedirectWindow", e));
  }
  return ok_status();
}

bool X11WindowCapture::window_exists() { return connection_->window_exists(client_); }

void X11WindowCapture::free_pixmap() {
  if (pixmap_ == 0) return;
  xcb_free_pixmap(connection_->raw(), pixmap_);
  pixmap_ = 0;
}

Status X11WindowCapture::name_pixmap() {
  xcb_connection_t* c = connection_->raw();
  free_pixmap();
  const std::uint32_t pixmap = xcb_generate_id(c);
  if (auto* e = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, frame_, pixmap))) {
    return fail(take_error("CompositeNameWindowPixmap", e));
  }
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), &error), &std::free);
  if (!geometry) {
    xcb_free_pixmap(c, pixmap);
    return fail(take_error("GetGeometry", error));
  }
  pixmap_ = pixmap;
  pixmap_width_ = geometry->width;
  pixmap_height_ = geometry->height;
  depth_ = geometry->depth;
  ++pixmaps_named_;
  return ok_status();
}

Result<std::optional<BgrxFrame>> X11WindowCapture::next_frame() {
  xcb_connection_t* c = connection_->raw();
  xcb_generic_error_t* error = nullptr;
  // Errors of unchecked requests (an unredirect of a frame already gone) queue up as events.
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
  // The window manager drops its frame when the window is hidden and makes a new one when it is
  // shown again: follow the client to its current top level.
  auto top = connection_->top_level(client_);
  if (!top.ok()) return top.error();
  if (*top != frame_) {
    LUMENARK_RETURN_IF_ERROR(follow_frame(*top));
    return std::optional<BgrxFrame>();
  }
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, frame_), &error), &std::free);
  if (!attributes) return fail(take_error("GetWindowAttributes", error));
  // An unmapped window has no picture; the window manager maps it again when it is restored.
  if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
    free_pixmap();
    return std::optional<BgrxFrame>();
  }
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, frame_), &error), &std::free);
  if (!geometry) return fail(take_error("GetGeometry", error));
  // The server's copy holds the window's border too: compare it with the outer size.
  border_ = geometry->border_width;
  const std::uint32_t outer_width = std::uint32_t{geometry->width} + 2 * border_;
  const std::uint32_t outer_height = std::uint32_t{geometry->height} + 2 * border_;
  if (pixmap_ == 0) {
    LUMENARK_RETURN_IF_ERROR(name_pixmap());
  } else if (outer_width != pixmap_width_ || outer_height != pixmap_height_) {
    // The old copy belongs to the old size: name the new one and drop this pass.
    LUMENARK_RETURN_IF_ERROR(name_pixmap());
    return std::optional<BgrxFrame>();
  }
  if (connection_->bits_per_pixel(depth_) != 32 || !connection_->lsb_first()) {
    return fail("The window's pixel format is not supported (depth " + std::to_string(depth_) + ")");
  }
  Reply<xcb_get_image_reply_t> image(
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, 0, 0,
                                        static_cast<std::uint16_t>(pixmap_width_),
                                        static_cast<std::uint16_t>(pixmap_height_), ~0u),
                          &error),
      &std::free);
  if (!image) return fail(take_error("GetImage", error));
  BgrxFrame frame;
  frame.width = pixmap_width_;
  frame.height = pixmap_height_;
  frame.stride = static_cast<std::size_t>(pixmap_width_) * 4;
  const auto length = static_cast<std::size_t>(xcb_get_image_data_length(image.get()));
  if (length < frame.stride * frame.height) return fail("X11 GetImage answered a short picture");
  // The picture stays in the server's reply: no copy before the conversion.
  frame.data = xcb_get_image_data(image.get());
  frame.storage = std::shared_ptr<const void>(image.release(), &std::free);
  return std::optional<BgrxFrame>(std::move(frame));
}

Result<ClientPlacement> X11WindowCapture::client_placement() {
  auto client = connection_->root_geometry(client_);
  if (!client.ok()) return client.error();
  ClientPlacement p;
  p.client_x = client->x;
  p.client_y = client->y;
  p.client_width = client->width;
  p.client_height = client->height;
  if (auto extents = screen::frame_extents(*connection_, client_)) {
    p.frame_left = client->x - static_cast<std::int32_t>(extents->left);
    p.frame_top = client->y - static_cast<std::int32_t>(extents->top);
  } else {
    // No extents reported: the frame (or the window itself) with its border is where the picture begins.
    auto frame = connection_->root_geometry(frame_);
    if (!frame.ok()) return frame.error();
    p.frame_left = frame->x - static_cast<std::int32_t>(border_);
    p.frame_top = frame->y - static_cast<std::int32_t>(border_);
  }
  return p;
}

}  // namespace lumenark::capture
