/*
 * Lists the active monitors of the root window through RandR, with one more round trip per monitor
 * to turn its name atom into text.
 */
#include "screen/x11_monitors.h"

#include <cstdlib>
#include <memory>

#include <xcb/randr.h>

namespace lumenark::screen {

Result<std::vector<MonitorInfo>> list_monitors(X11Connection& connection) {
  xcb_connection_t* c = connection.raw();
  // XCB caches this reply and keeps ownership of it, so it must not be freed.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (!ext || !ext->present) return fail("The X server has no RandR extension");
  xcb_generic_error_t* error = nullptr;
  // The last argument of the request, 1, asks for active monitors only.
  std::unique_ptr<xcb_randr_get_monitors_reply_t, decltype(&std::free)> reply(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection.root(), 1), &error), &std::free);
  if (!reply) {
    std::string text = x11_error_text("RRGetMonitors", error);
    std::free(error);
    return fail(text);
  }
  std::vector<MonitorInfo> out;
  // Entries vary in length because each is followed by its outputs, so the iterator has to do the
  // stepping.
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
    MonitorInfo m;
    m.rect = {it.data->x, it.data->y, it.data->width, it.data->height};
    m.primary = it.data->primary != 0;
    m.id = it.data->name;
    std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&std::free)> name(
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, it.data->name), nullptr), &std::free);
    // The name has no terminating zero, hence the explicit length. If the lookup fails, the
    // monitor stays in the list with an empty name.
    if (name) m.name.assign(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace lumenark::screen
