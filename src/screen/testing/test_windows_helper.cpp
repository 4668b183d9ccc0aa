// A separate process with test windows for the screen-source tests: one capturable window
// ("Helper Slides" of "HelperDeck"), one 199 pixels wide, one whose title is only spaces and one
// minimised. Prints "ready" once they are mapped, then stays until its standard input closes.
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
  std::free(r);
  return a;
}

xcb_window_t make(xcb_connection_t* c, xcb_screen_t* s, const std::string& title, std::int16_t x, std::uint16_t w,
                  std::uint16_t h) {
  xcb_window_t id = xcb_generate_id(c);
  const std::uint32_t colour[] = {0x00884422u};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, id, s->root, x, 100, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                    XCB_CW_BACK_PIXEL, colour);
  const auto pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  static const char kClass[] = "helper\0HelperDeck\0";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof(kClass) - 1, kClass);
  xcb_map_window(c, id);
  return id;
}

}  // namespace

int main() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  make(c, s, "Helper Slides", 100, 640, 400);
  make(c, s, "Narrow", 800, 199, 300);
  make(c, s, "   ", 1100, 400, 300);
  xcb_window_t hidden = make(c, s, "Hidden", 1500, 300, 300);
  xcb_flush(c);
  ::usleep(500000);  // let the window manager frame them
  // ICCCM: ask the window manager to iconify.
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = hidden;
  event.type = atom(c, "WM_CHANGE_STATE");
  event.data.data32[0] = 3;  // IconicState
  xcb_send_event(c, 0, s->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(c);
  ::usleep(300000);
  std::printf("ready\n");
  std::fflush(stdout);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  xcb_disconnect(c);
  return 0;
}
