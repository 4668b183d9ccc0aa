// The screen layer against a real X server with openbox (run under tools/with-display): the monitors,
// the window manager's list with our process id and title, and pictures of a region and a window.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "screen/x11_image.h"
#include "screen/x11_monitors.h"
#include "screen/x11_windows.h"

namespace lumenark::screen {
namespace {

// Needs a desktop of two 1920 x 1080 monitors side by side and a running window manager. Each test
// gets a connection of its own.
class X11ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = X11Connection::open();
    // A fatal failure in SetUp makes the framework skip the test body, so tests can use x_ without
    // checking it.
    ASSERT_TRUE(opened.ok()) << opened.message();
    x_ = std::move(*opened);
  }

  // A window with a solid colour, our pid and `title`, mapped at (x, y) and framed by openbox.
  xcb_window_t make_window(const std::string& title, std::int16_t x, std::int16_t y, std::uint16_t width,
                           std::uint16_t height, std::uint32_t colour) {
    xcb_connection_t* c = x_->raw();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t id = xcb_generate_id(c);
    // The server fills the background itself when the window is mapped, so the colour shows
    // without any drawing code here.
    const std::uint32_t values[] = {colour};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, x, y, width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, values);
    // A bare X window carries neither pid nor title; toolkits normally set these properties, so
    // the test has to do it.
    const auto pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, x_->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, x_->atom("_NET_WM_NAME"), x_->atom("UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    xcb_map_window(c, id);
    // XCB buffers requests, and the flush sends them now instead of with the next query.
    xcb_flush(c);
    return id;
  }

  // Framing happens in another process some time after the map request, so this polls up to 200
  // times with 20 ms between, about 4 s. While the frame is still the window itself, its geometry
  // is not final.
  std::optional<WindowInfo> listed(xcb_window_t id) {
    for (int i = 0; i < 200; ++i) {
      auto windows = list_windows(*x_);
      if (windows.ok()) {
        for (const WindowInfo& w : *windows) {
          if (w.id == id && w.frame != id) return w;  // framed by now
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  std::unique_ptr<X11Connection> x_;
};

TEST_F(X11ScreenTest, ListsTheTwoMonitors) {
  auto monitors = list_monitors(*x_);
  ASSERT_TRUE(monitors.ok()) << monitors.message();
  ASSERT_EQ(monitors->size(), 2u);
  EXPECT_EQ((*monitors)[0].name, "left");
  EXPECT_TRUE((*monitors)[0].primary);
  EXPECT_EQ((*monitors)[0].rect, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ((*monitors)[1].name, "right");
  EXPECT_EQ((*monitors)[1].rect, (Rect{1920, 0, 1920, 1080}));
}

TEST_F(X11ScreenTest, ListsWindowsWithPidTitleAndGeometryAndTakesTheirPicture) {
  // The last letter of the title takes two bytes in UTF-8, which shows that the text comes through
  // unchanged.
  const xcb_window_t id = make_window("Screen layer test \xc3\xa9", 300, 200, 321, 123, 0x00336699u);
  auto info = listed(id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(info->title, "Screen layer test \xc3\xa9");
  EXPECT_EQ(info->client.width, 321u);
  EXPECT_EQ(info->client.height, 123u);
  EXPECT_FALSE(info->minimized);
  // The frame holds the client, with the extents the window manager reports.
  auto extents = frame_extents(*x_, id);
  ASSERT_TRUE(extents);
  // The frame's corner plus the left and top extents must give the client's corner, since both
  // rectangles are in desktop pixels.
  EXPECT_EQ(info->outer.x + static_cast<std::int32_t>(extents->left), info->client.x);
  EXPECT_EQ(info->outer.y + static_cast<std::int32_t>(extents->top), info->client.y);
  EXPECT_EQ(info->outer.width, 321u + extents->left + extents->right);

  auto picture = capture_window(*x_, *info);
  ASSERT_TRUE(picture.ok()) << picture.message();
  EXPECT_EQ(picture->width, info->outer.width);
  EXPECT_EQ(picture->height, info->outer.height);
  // The client's middle pixel is the window's colour, as RGBA.
  const std::size_t cx = extents->left + 160, cy = extents->top + 60;
  // The picture starts at the frame's corner, so the extents are added to reach the client. 160
  // and 60 are about half of 321 and 123, and each pixel takes four bytes.
  const std::uint8_t* p = picture->rgba.data() + (cy * picture->width + cx) * 4;
  // The server delivers 0x00336699 as the bytes 99 66 33 00. The expected order shows that red and
  // blue were swapped and alpha was set to 255.
  EXPECT_EQ(std::vector<std::uint8_t>(p, p + 4), (std::vector<std::uint8_t>{0x33, 0x66, 0x99, 0xff}));

  // This region starts at the client's corner, so its first pixel already has the window's colour
  // and not the frame's.
  auto region = capture_region(*x_, Rect{info->client.x, info->client.y, 4, 2});
  ASSERT_TRUE(region.ok()) << region.message();
  EXPECT_EQ(region->rgba.size(), 4u * 2 * 4);
  EXPECT_EQ(region->rgba[0], 0x33);

  // Requests on one connection are handled in order, so the server has destroyed the window before
  // it sees the queries of the next capture.
  xcb_destroy_window(x_->raw(), id);
  xcb_flush(x_->raw());
  EXPECT_FALSE(capture_window(*x_, *info).ok());
}

TEST_F(X11ScreenTest, RegionsOffTheScreenAreRefusedAndClipped) {
  // The right edge is -500 + 100 = -400, left of the desktop, so nothing remains after clipping.
  EXPECT_FALSE(capture_region(*x_, Rect{-500, -500, 100, 100}).ok());
  auto clipped = capture_region(*x_, Rect{3830, 1070, 100, 100});
  ASSERT_TRUE(clipped.ok()) << clipped.message();
  EXPECT_EQ(clipped->width, 10u);
  EXPECT_EQ(clipped->height, 10u);
}

}  // namespace
}  // namespace lumenark::screen
