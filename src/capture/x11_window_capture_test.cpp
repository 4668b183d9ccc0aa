// The window capture against a real X server (run under tools/with-display).
#include "capture/x11_window_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace lumenark::capture {
namespace {

// A window the window manager leaves alone, so it stays a top level with its own X border.
TEST(X11WindowCapture, TakesAWindowWithABorderAndPlacesItsClientInside) {
  auto opened = screen::X11Connection::open();
  ASSERT_TRUE(opened.ok()) << opened.message();
  xcb_connection_t* c = (*opened)->raw();
  const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t id = xcb_generate_id(c);
  const std::uint32_t values[] = {0x00336699u, 0x00ff0000u, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, id, root->root, 40, 30, 64, 48, 5, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    root->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, id);
  xcb_flush(c);
  ASSERT_TRUE((*opened)->window_exists(id));

  auto started = X11WindowCapture::start(id);
  ASSERT_TRUE(started.ok()) << started.message();
  X11WindowCapture& capture = **started;
  std::optional<BgrxFrame> frame;
  for (int i = 0; i < 100 && !frame; ++i) {
    auto next = capture.next_frame();
    ASSERT_TRUE(next.ok()) << next.message();
    frame = std::move(*next);
    if (!frame) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(frame);
  // The size has not changed: the next pass has a picture from the same copy.
  auto again = capture.next_frame();
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_TRUE(*again);
  EXPECT_EQ(capture.pixmaps_named(), 1u);
  EXPECT_EQ(frame->width, 64u + 10);
  EXPECT_EQ(frame->height, 48u + 10);

  auto placement = capture.client_placement();
  ASSERT_TRUE(placement.ok()) << placement.message();
  EXPECT_EQ(placement->client_x - placement->frame_left, 5);
  EXPECT_EQ(placement->client_y - placement->frame_top, 5);
  EXPECT_EQ(placement->client_width, 64u);
  // The border's pixel, then the client's, as B, G, R.
  EXPECT_EQ(frame->data[0] | frame->data[1] << 8 | frame->data[2] << 16, 0xff0000);
  const std::uint8_t* inside = frame->data + 5 * frame->stride + 5 * 4;
  EXPECT_EQ(inside[0] | inside[1] << 8 | inside[2] << 16, 0x336699);

  xcb_destroy_window(c, id);
  xcb_flush(c);
}

}  // namespace
}  // namespace lumenark::capture
