// The cost of one capture pass of the window path at 1280 x 720 and 1920 x 1080: the window's copy
// read from the X server (band by band, each converted while the next is written), cut to the client
// area and turned into RGBA, and the picture published into a feed, beside a plain shared-memory
// grab of the same window (one XShmGetImage into a kept segment, nothing else) in the same run;
// `ratio` is ours over the grab. Needs a display for the whole pass (run it under
// tools/with-display); the conversion and the publish alone run anywhere.
#include <benchmark/benchmark.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <xcb/shm.h>

#include "capture/x11_window_capture.h"
#include "program/program_feed.h"
#include "program/window_picture.h"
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
    // Left alone by the window manager, as a full-screen output window is: the whole size, no frame.
    const std::uint32_t values[] = {0x00336699u, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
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

// The anchor: the window's own picture grabbed into a shared-memory segment made once.
struct PlainShmGrab {
  xcb_connection_t* c = nullptr;
  xcb_shm_seg_t seg = 0;
  void* address = nullptr;

  bool make(xcb_connection_t* connection, std::size_t size) {
    c = connection;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    address = shmat(id, nullptr, 0);
    seg = xcb_generate_id(c);
    xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(id), 0));
    shmctl(id, IPC_RMID, nullptr);
    std::free(error);
    return error == nullptr && address != reinterpret_cast<void*>(-1);
  }
  bool grab(xcb_drawable_t drawable, std::uint32_t width, std::uint32_t height) {
    auto* reply = xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, drawable, 0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
        nullptr);
    const bool ok = reply != nullptr;
    std::free(reply);
    return ok;
  }
  ~PlainShmGrab() {
    if (seg != 0) xcb_shm_detach(c, seg);
    if (address != nullptr && address != reinterpret_cast<void*>(-1)) shmdt(address);
  }
};

void BM_WindowCapturePass_vs_ShmGrab(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  TestWindow window;
  if (!window.make(width, height)) return state.SkipWithError("no X display with room for the window");
  auto started = capture::X11WindowCapture::start(window.id);
  if (!started.ok()) return state.SkipWithError(started.message().c_str());
  auto& capture = **started;
  PlainShmGrab anchor;
  if (!anchor.make(window.x->raw(), static_cast<std::size_t>(width) * height * 4))
    return state.SkipWithError("no shared memory for the anchor");
  program::ProgramFeed feed;
  program::FrameRateMeter meter;
  program::WindowPictureReader reader;  // the window path's own pass, buffers used again as it does
  double ours = 0, theirs = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto picture = reader.next(capture);
    if (!picture.ok()) return state.SkipWithError(picture.message().c_str());
    if (!*picture) continue;  // the first pass names the window's copy
    program::publish_window_frame(feed, meter, (*picture)->pixels, (*picture)->width, (*picture)->height);
    const auto t1 = Clock::now();
    if (!anchor.grab(window.id, width, height)) return state.SkipWithError("the anchor's grab failed");
    const auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
    ++n;
  }
  const double count = static_cast<double>(std::max<std::int64_t>(n, 1));
  state.counters["ours_ms"] = ours / count * 1000.0;
  state.counters["anchor_ms"] = theirs / count * 1000.0;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0.0;
  state.counters["shared_memory"] = capture.transport() == capture::PictureTransport::kSharedMemory ? 1 : 0;
}
BENCHMARK(BM_WindowCapturePass_vs_ShmGrab)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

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
    program::publish_window_frame(feed, meter, std::make_shared<const std::vector<std::uint8_t>>(rgba), width, height);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width * height * 4);
}
BENCHMARK(BM_ConvertAndPublish)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace

