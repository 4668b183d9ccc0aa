// Looks at the X server from outside the program, as a window test needs to:
//   x11_probe windows               one line per managed window: id, WxH of the client area,
//                                   minimum WxH from its size hints, title
//   x11_probe close <id>            asks the window manager to close the window
//   x11_probe shot <id> <file.ppm>  saves the window's picture and prints its most common colour
//                                   ("#rrggbb <share of pixels>")
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Reads the root window's _NET_CLIENT_LIST, which the window manager keeps up to date. The result
// is empty when the property is missing or the read fails, so the windows command then prints
// nothing and still ends with 0.
std::vector<Window> client_list(Display* display) {
  Atom property = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> windows;
  // The length is counted in 32-bit units, so this one read takes in at most 4096 ids.
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 4096, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) == Success && data != nullptr) {
    // Xlib hands back format 32 items as an array of long, even where long has 64 bits. Window has
    // that same width, so the ids can be read in place.
    auto* ids = reinterpret_cast<Window*>(data);
    windows.assign(ids, ids + count);
    XFree(data);
  }
  return windows;
}

// Returns the UTF-8 title from _NET_WM_NAME. WM_NAME is not consulted, so a window that sets only
// that one has an empty title here.
std::string title_of(Display* display, Window window) {
  Atom property = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success && data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

int list(Display* display) {
  for (Window window : client_list(display)) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    XSizeHints hints{};
    long supplied = 0;
    int min_width = 0, min_height = 0;
    // The minimum size fields mean something only when PMinSize is set; without it the line shows
    // 0x0.
    if (XGetWMNormalHints(display, window, &hints, &supplied) && (hints.flags & PMinSize)) {
      min_width = hints.min_width;
      min_height = hints.min_height;
    }
    std::printf("0x%lx\t%dx%d\t%dx%d\t%s\n", window, attributes.width, attributes.height, min_width, min_height,
                title_of(display, window).c_str());
  }
  return 0;
}

int close_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // a pager or similar tool asks
  // The message goes to the root window, not to the window itself. The substructure masks deliver
  // it to the window manager, which then decides how to close the window, so a result of 0 says
  // only that the request went out.
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  return 0;
}

int shot(Display* display, Window window, const char* path) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return 1;
  // X wants the window viewable at this point; an unmapped one raises a BadMatch error instead of
  // giving an image.
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return 1;
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return 1;
  std::fprintf(out, "P6\n%d %d\n255\n", image->width, image->height);
  std::map<unsigned long, long> counts;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      // Keeps the low 24 bits, dropping padding or alpha, and takes red as the highest byte:
      // 0xff3366cc becomes 0x3366cc and is written as 33 66 cc. A visual with another channel
      // order would come out with its colours swapped.
      unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
      ++counts[pixel];
      unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                              static_cast<unsigned char>(pixel)};
      std::fwrite(rgb, 1, 3, out);
    }
  }
  std::fclose(out);
  unsigned long best = 0;
  long best_count = 0;
  for (const auto& [pixel, count] : counts) {
    // The map runs in ascending pixel order and the comparison is strict, so on a tie the lowest
    // colour value wins.
    if (count > best_count) {
      best = pixel;
      best_count = count;
    }
  }
  // With 230400 of the 307200 pixels of a 640x480 window in one colour, the share prints as 0.750.
  std::printf("#%06lx %.3f\n", best, static_cast<double>(best_count) / (static_cast<double>(image->width) * image->height));
  XDestroyImage(image);
  return 0;
}

}  // namespace

// The exit status is 2 for no display, an unknown command or missing arguments, 1 for a shot that
// failed, and otherwise 0.
int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x11_probe: no display\n");
    return 2;
  }
  std::string what = argc > 1 ? argv[1] : "";
  int status = 2;
  if (what == "windows") status = list(display);
  // Base 0 accepts the 0x form that the windows command prints as well as plain decimal.
  if (what == "close" && argc > 2) status = close_window(display, std::strtoul(argv[2], nullptr, 0));
  if (what == "shot" && argc > 3) status = shot(display, std::strtoul(argv[2], nullptr, 0), argv[3]);
  XCloseDisplay(display);
  return status;
}
