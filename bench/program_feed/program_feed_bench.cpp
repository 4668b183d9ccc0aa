// The cost of one capture pass of the window path at 1280 x 720 and 1920 x 1080: the window's copy
// read from the X server, cut to the client area and turned into RGBA, and the picture published
// into a feed. Needs a display for the whole pass (run it under tools/with-display); the conversion
// and the publish alone run anywhere.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>

#include "capture/x11_window_capture.h"
#include "program/client_crop.h"
#include "program/program_feed.h"
#include "screen/pixels.h"
#include "screen/x11_connection.h"

namespace {

using namespace lumenark;

// A plain mapped window of the given size with a solid background, on its own connection.
struct TestWindow {
  std::unique_ptr<screen::X11Connection> x;
  xcb_window_t id = 0;

  bool make(std::uint32_t width, std::uint32_t height) {
    auto opened = screen::X11Connection::open();
    if (!opened.ok()) return false;
    x = std::move(*opened);
    xcb_connection_t* c = x->raw();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    id = xcb_generate_id(c);
    const std::uint32_t values[] = {0x00336699u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, values);
    xcb_map_window(c, id);
    xcb_flush(c);
    // Let the window manager frame and map it.
    for (int i = 0; i < 100 && !viewable(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return viewable();
  }
  bool viewable() {
    auto* reply = xcb_get_window_attributes_reply(x->raw(), xcb_get_window_attributes(x->raw(), id), nullptr);
    const bool ok = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return ok;
  }
};

void BM_WindowCapturePass(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  TestWindow window;
  if (!window.make(width, height)) return state.SkipWithError("no X display with room for the window");
  auto started = capture::X11WindowCapture::start(window.id);
  if (!started.ok()) return state.SkipWithError(started.message().c_str());
  auto& capture = **started;
  program::ProgramFeed feed;
  program::FrameRateMeter meter;
  std::vector<std::uint8_t> rgba;
  for (auto _ : state) {
    auto frame = capture.next_frame();
    if (!frame.ok()) return state.SkipWithError(frame.message().c_str());
    if (!*frame) continue;  // the first pass names the window's copy
    std::optional<program::CropRect> crop;
    if (auto placement = capture.client_placement(); placement.ok()) {
      crop = program::window_client_crop(*placement, (*frame)->width, (*frame)->height);
    }
    if (!crop) crop = program::CropRect{0, 0, (*frame)->width & ~1u, (*frame)->height & ~1u};
    screen::bgrx_to_rgba((*frame)->data, (*frame)->stride, crop->x, crop->y, crop->width, crop->height, rgba);
    program::publish_window_frame(feed, meter, rgba, crop->width, crop->height);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width * height * 4);
}
BENCHMARK(BM_WindowCapturePass)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// The CPU part alone: conversion of a BGRX picture and the publish of a copy.
void BM_ConvertAndPublish(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(width) * height * 4, 0x40);
  std::vector<std::uint8_t> rgba;
  program::ProgramFeed feed;
  program::FrameRateMeter meter;
  for (auto _ : state) {
    screen::bgrx_to_rgba(bgrx.data(), static_cast<std::size_t>(width) * 4, 0, 0, width, height, rgba);
    program::publish_window_frame(feed, meter, rgba, width, height);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width * height * 4);
}
BENCHMARK(BM_ConvertAndPublish)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace
