// The window capture against a real X server (run under tools/with-display).
#include "capture/x11_window_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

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

std::optional<BgrxFrame> first_frame(X11WindowCapture& capture) {
  for (int i = 0; i < 100; ++i) {
    auto next = capture.next_frame();
    if (!next.ok()) return std::nullopt;
    if (*next) return std::move(*next);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::vector<std::uint8_t> rows_of(const BgrxFrame& frame) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    const std::uint8_t* row = frame.data + y * frame.stride;
    out.insert(out.end(), row, row + frame.width * 4);
  }
  return out;
}

// Shared memory and the socket give the same pixels; the segment is kept while the size stays and
// made anew when it changes.
TEST(X11WindowCapture, SharedMemoryAndSocketGiveTheSamePixels) {
  auto opened = screen::X11Connection::open();
  ASSERT_TRUE(opened.ok()) << opened.message();
  xcb_connection_t* c = (*opened)->raw();
  const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t id = xcb_generate_id(c);
  const std::uint32_t values[] = {0x00102030u, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, id, root->root, 10, 10, 301, 157, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    root->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, id);
  xcb_flush(c);
  ASSERT_TRUE((*opened)->window_exists(id));

  auto shared = X11WindowCapture::start(id);
  auto socket = X11WindowCapture::start(id, PictureTransport::kSocket);
  ASSERT_TRUE(shared.ok()) << shared.message();
  ASSERT_TRUE(socket.ok()) << socket.message();
  ASSERT_TRUE(first_frame(**socket));  // both copies are named before anything is drawn

  // A picture with detail in every row: one rectangle per row and column band in its own colour.
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, id, 0, nullptr);
  for (std::uint32_t y = 0; y < 157; y += 3) {
    for (std::uint32_t x = 0; x < 301; x += 7) {
      const std::uint32_t colour = (x * 2654435761u) ^ (y * 40503u);
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
      const xcb_rectangle_t rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 7, 3};
      xcb_poly_fill_rectangle(c, id, gc, 1, &rect);
    }
  }
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  auto a = first_frame(**shared);
  ASSERT_TRUE(a);
  EXPECT_EQ((*shared)->transport(), PictureTransport::kSharedMemory);
  const std::vector<std::uint8_t> through_memory = rows_of(*a);
  auto b = first_frame(**socket);
  ASSERT_TRUE(b);
  EXPECT_EQ((*socket)->transport(), PictureTransport::kSocket);
  ASSERT_EQ(a->width, 301u);
  ASSERT_EQ(b->width, 301u);
  ASSERT_EQ(a->height, b->height);
  const std::vector<std::uint8_t> through_socket = rows_of(*b);
  EXPECT_TRUE(through_memory == through_socket);
  // Not one flat colour: the comparison above compared something.
  EXPECT_NE(std::memcmp(through_memory.data(), through_memory.data() + 4 * 7, 4), 0);

  // Band by band: every row once, top to bottom, each band's rows already in place when it comes;
  // the placement asked for in the same trip is the one asked for on its own.
  // The segment is cleared first, so only the server's writing of this pass can match.
  std::memset(const_cast<std::uint8_t*>(a->data), 0, a->stride * a->height);
  std::vector<std::uint8_t> banded;
  std::uint32_t next_row = 0, bands = 0;
  std::optional<Result<ClientPlacement>> placement;
  auto read = (*shared)->next_frame(
      [&](const BgrxFrame& frame, std::uint32_t first, std::uint32_t count) {
        EXPECT_EQ(first, next_row);
        EXPECT_TRUE(placement.has_value());
        next_row = first + count;
        ++bands;
        for (std::uint32_t y = first; y < first + count; ++y) {
          const std::uint8_t* row = frame.data + y * frame.stride;
          banded.insert(banded.end(), row, row + frame.width * 4);
        }
      },
      &placement);
  ASSERT_TRUE(read.ok()) << read.message();
  ASSERT_TRUE(*read);
  EXPECT_EQ(next_row, 157u);
  EXPECT_GT(bands, 1u);
  EXPECT_TRUE(banded == through_socket);
  ASSERT_TRUE(placement && placement->ok());
  auto alone = (*shared)->client_placement();
  ASSERT_TRUE(alone.ok()) << alone.message();
  EXPECT_EQ((*placement)->client_x, alone->client_x);
  EXPECT_EQ((*placement)->client_y, alone->client_y);
  EXPECT_EQ((*placement)->frame_left, alone->frame_left);
  EXPECT_EQ((*placement)->frame_top, alone->frame_top);
  EXPECT_EQ((*placement)->client_width, 301u);
  EXPECT_EQ((*placement)->client_height, 157u);
  // Over the socket the picture comes as one band.
  bands = 0;
  auto whole = (*socket)->next_frame([&](const BgrxFrame&, std::uint32_t first, std::uint32_t count) {
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(count, 157u);
    ++bands;
  });
  ASSERT_TRUE(whole.ok() && *whole);
  EXPECT_EQ(bands, 1u);

  // A new size: the pass that sees it names the new copy, the next one reads it at that size.
  const std::uint32_t size[] = {120, 90};
  xcb_configure_window(c, id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  std::optional<BgrxFrame> resized;
  for (int i = 0; i < 100; ++i) {
    auto next = (*shared)->next_frame();
    ASSERT_TRUE(next.ok()) << next.message();
    if (*next && (*next)->width == 120) {
      resized = std::move(*next);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->height, 90u);
  EXPECT_EQ((*shared)->transport(), PictureTransport::kSharedMemory);
  auto resized_socket = first_frame(**socket);
  for (int i = 0; i < 100 && resized_socket && resized_socket->width != 120; ++i) resized_socket = first_frame(**socket);
  ASSERT_TRUE(resized_socket);
  EXPECT_TRUE(rows_of(*resized) == rows_of(*resized_socket));

  xcb_free_gc(c, gc);
  xcb_destroy_window(c, id);
  xcb_flush(c);
}

}  // namespace
}  // namespace lumenark::capture
