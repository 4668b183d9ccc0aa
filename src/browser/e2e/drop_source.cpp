// The browser end-to-end test's drag source: drags each address given, as an operator drags a file
// from the file manager, onto the middle of the window whose title is given, one after the other.
// The pointer is moved with XTest on the test's virtual display, so the drop goes through the window
// system as a real one does.
// Usage: drop_source <window title> <seconds between drops> <address>...
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Drops {
  std::string title;
  int pause_ms = 0;
  std::vector<std::string> addresses;
  std::size_t next = 0;
  GtkWidget* source = nullptr;
  Display* pointer = nullptr;  // a connection of our own, for the faked input
  int step = 0;
  bool last_failed = false;  // the window system reported the last drop as not taken
  int attempts = 0;
  int from_x = 0, from_y = 0, to_x = 0, to_y = 0;
  bool failed = false;
};

std::string window_name(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    name.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return name;
}

// The client window titled `title`, searched depth first from `window`.
Window find_window(Display* display, Window window, const std::string& title) {
  if (window_name(display, window) == title) return window;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = find_window(display, children[i], title);
  if (children) XFree(children);
  return found;
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
  auto* drops = static_cast<Drops*>(user);
  const std::string& address = drops->addresses[drops->next];
  gchar* uris[] = {const_cast<gchar*>(address.c_str()), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

constexpr int kSteps = 30;

// One pointer step every 30 ms: press on the source, move in steps to the target, release, pause.
gboolean drive(gpointer user) {
  auto* drops = static_cast<Drops*>(user);
  Display* d = drops->pointer;
  if (drops->step == 0) {
    Display* x = gdk_x11_get_default_xdisplay();
    Window target = find_window(x, DefaultRootWindow(x), drops->title);
    if (!target) {
      std::fprintf(stderr, "drop_source: no window titled %s\n", drops->title.c_str());
      drops->failed = true;
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }
    XWindowAttributes attributes{};
    XGetWindowAttributes(x, target, &attributes);
    Window child = 0;
    XTranslateCoordinates(x, target, DefaultRootWindow(x), attributes.width / 2, attributes.height / 2 + 22,
                          &drops->to_x, &drops->to_y, &child);
    gint origin_x = 0, origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(drops->source), &origin_x, &origin_y);
    drops->from_x = origin_x + 40;
    drops->from_y = origin_y + 40;
    std::printf("dragging from %d,%d to %d,%d (window %dx%d)\n", drops->from_x, drops->from_y, drops->to_x,
                drops->to_y, attributes.width, attributes.height);
    XTestFakeMotionEvent(d, -1, drops->from_x, drops->from_y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
  } else if (drops->step <= kSteps) {
    const int x = drops->from_x + (drops->to_x - drops->from_x) * drops->step / kSteps;
    const int y = drops->from_y + (drops->to_y - drops->from_y) * drops->step / kSteps;
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  } else if (drops->step <= kSteps + 20) {
    // A few moves on the spot, so the target has answered the drag before the drop.
    XTestFakeMotionEvent(d, -1, drops->to_x + (drops->step % 2), drops->to_y, CurrentTime);
  } else {
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    std::printf("dropped %s\n", drops->addresses[drops->next].c_str());
    std::fflush(stdout);
    drops->step = 0;
    // By the end of the pause the drag has ended; one the target did not take (a busy machine may
    // drop before the target has answered) is made again.
    g_timeout_add(static_cast<guint>(drops->pause_ms), [](gpointer user) -> gboolean {
      auto* drops = static_cast<Drops*>(user);
      if (drops->last_failed && drops->attempts < 3) {
        ++drops->attempts;
        std::printf("the drop was not taken; again\n");
        std::fflush(stdout);
      } else {
        drops->attempts = 0;
        if (++drops->next == drops->addresses.size()) {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        }
      }
      drops->last_failed = false;
      g_timeout_add(30, drive, user);
      return G_SOURCE_REMOVE;
    }, drops);
    return G_SOURCE_REMOVE;
  }
  XFlush(d);
  ++drops->step;
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <window title> <seconds between drops> <address>...\n", argv[0]);
    return 2;
  }
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  Drops drops;
  drops.title = argv[1];
  drops.pause_ms = static_cast<int>(std::atof(argv[2]) * 1000);
  for (int i = 3; i < argc; ++i) drops.addresses.emplace_back(argv[i]);
  drops.pointer = XOpenDisplay(nullptr);
  if (!drops.pointer) return 2;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drop source");
  gtk_window_set_default_size(GTK_WINDOW(window), 80, 80);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  drops.source = box;
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE));
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), &drops);
  g_signal_connect(box, "drag-failed", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult, gpointer user) {
                     static_cast<Drops*>(user)->last_failed = true;
                     return FALSE;
                   }),
                   &drops);
  gtk_widget_show_all(window);
  // Once the window manager has placed us.
  g_timeout_add(1000, [](gpointer user) -> gboolean {
    g_timeout_add(30, drive, user);
    return G_SOURCE_REMOVE;
  }, &drops);
  gtk_main();
  XCloseDisplay(drops.pointer);
  return drops.failed ? 1 : 0;
}
