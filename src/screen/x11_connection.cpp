/*
 * Opens a connection to the X server for one thread and answers questions about atoms, properties,
 * window ancestry and geometry over it. Apart from the setup data, which XCB keeps locally, a
 * query sends its request and blocks until the reply is there. Failures come back as an empty
 * result, a none atom or an error text. Property lookups take the atoms handed out here, so an
 * atom that could not be had simply reads as an absent property.
 */
#include "screen/x11_connection.h"

#include <cstdlib>
#include <cstring>

namespace lumenark::screen {
namespace {

// XCB allocates replies with malloc, so they must go back through free and not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

}  // namespace

std::string x11_error_text(std::string_view request, const xcb_generic_error_t* error) {
  std::string text = "X11 ";
  text += request;
  text += " failed";
  // The error can be null, for example when the connection broke, and the text then has no code.
  if (error) text += " (error " + std::to_string(error->error_code) + ")";
  return text;
}

Result<std::unique_ptr<X11Connection>> X11Connection::open() {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  // xcb_connect reports failure through an object in an error state, which still has to be
  // disconnected to release it.
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("Cannot reach the X display") + (display ? std::string(" ") + display : std::string()));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The number comes from the display name: ":0.1" gives 1, so the loop steps once. If it lies
  // past the last screen, rem reaches 0 and the next check refuses it.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return fail("The X display has no such screen");
  }
  // The constructor is private, so make_unique cannot call it. The screen pointer leads into the
  // connection's setup data and is valid until the disconnect.
  return std::unique_ptr<X11Connection>(new X11Connection(c, it.data));
}

X11Connection::X11Connection(xcb_connection_t* connection, xcb_screen_t* screen)
    : connection_(connection), screen_(screen) {}

X11Connection::~X11Connection() { xcb_disconnect(connection_); }

std::uint8_t X11Connection::bits_per_pixel(std::uint8_t depth) const {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == depth) return it.data->bits_per_pixel;
  }
  return 0;
}

bool X11Connection::lsb_first() const {
  return xcb_get_setup(connection_)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
}

xcb_atom_t X11Connection::atom(std::string_view name) {
  auto found = atoms_.find(name);
  if (found != atoms_.end()) return found->second;
  auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data());
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  // A failure is not cached, so the next call asks the server again.
  if (atom != XCB_ATOM_NONE) atoms_.emplace(std::string(name), atom);
  return atom;
}

std::vector<std::uint32_t> X11Connection::Property::values32() const {
  std::vector<std::uint32_t> out;
  if (format != 32) return out;
  // Integer division drops an incomplete value at the end: 10 bytes give 2 values.
  out.resize(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

std::optional<X11Connection::Property> X11Connection::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
  if (name == XCB_ATOM_NONE) return std::nullopt;
  // Titles and client lists are small; 1 MiB (in 4-byte units) is far more than any of them needs.
  auto cookie = xcb_get_property(connection_, 0, window, name, type, 0, 1u << 18);
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr));
  // An absent property is a normal reply with type none. One stored under a type other than the
  // requested one still gives a result, with its real type and no bytes.
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  Property out;
  out.type = reply->type;
  out.format = reply->format;
  const int length = xcb_get_property_value_length(reply.get());
  const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
  if (length > 0) out.bytes.assign(data, data + length);
  return out;
}

bool X11Connection::window_exists(xcb_window_t window) {
  auto cookie = xcb_get_window_attributes(connection_, window);
  xcb_generic_error_t* error = nullptr;
  XcbReply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(connection_, cookie, &error));
  std::free(error);
  return reply != nullptr;
}

// Climbs parent by parent until the next one is the root: for client, frame, root it returns the
// frame. The root itself has no parent and is returned as is. Each step is a round trip, and the
// limit of 64 bounds them.
Result<xcb_window_t> X11Connection::top_level(xcb_window_t window) {
  xcb_window_t current = window;
  for (int depth = 0; depth < 64; ++depth) {
    xcb_generic_error_t* error = nullptr;
    XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, current), &error));
    if (!tree) {
      std::string text = x11_error_text("QueryTree", error);
      std::free(error);
      return fail(text);
    }
    if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) return current;
    current = tree->parent;
  }
  return fail("X11 window tree is too deep");
}

Result<Rect> X11Connection::root_geometry(xcb_window_t window) {
  xcb_generic_error_t* error = nullptr;
  XcbReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), &error));
  if (!geometry) {
    std::string text = x11_error_text("GetGeometry", error);
    std::free(error);
    return fail(text);
  }
  // GetGeometry gives a position relative to the parent, which is the frame for a managed window.
  // Translating the window's own (0, 0) gives the desktop position: a client at (1, 20) inside a
  // frame at (300, 200) ends up at (301, 220).
  XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, window, root(), 0, 0), &error));
  if (!origin) {
    std::string text = x11_error_text("TranslateCoordinates", error);
    std::free(error);
    return fail(text);
  }
  return Rect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

}  // namespace lumenark::screen
