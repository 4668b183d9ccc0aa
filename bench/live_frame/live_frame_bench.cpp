// One 1920 x 1080 screen frame from capture to JPEG bytes (the X server's picture of the first
// monitor, turned into RGBA and encoded at the screen sources' quality), beside libjpeg-turbo alone
// compressing the same picture. The second benchmark prints `ratio`: our whole frame over the bare
// compression. Needs a display with a 1920 x 1080 monitor (run it under tools/with-display).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>

#include "frame-jpeg/frame_jpeg.h"
#include "screen/screen_library.h"

namespace {

using namespace lumenark;
using Clock = std::chrono::steady_clock;

double g_frame_ns = 0;
frame_jpeg::RgbaImage g_picture;

void BM_ScreenFrameCaptureToJpeg(benchmark::State& state) {
  std::unique_ptr<screen::ScreenLibrary> library = screen::make_x11_screen_library();
  auto displays = library->list_displays();
  if (!displays.ok() || displays->empty()) {
    state.SkipWithError("no display to capture");
    return;
  }
  screen::DisplayEntry display = (*displays)[0];
  display.rect.width = std::min<std::uint32_t>(display.rect.width, 1920);
  display.rect.height = std::min<std::uint32_t>(display.rect.height, 1080);
  std::size_t bytes = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    auto image = library->capture_display(display);
    if (!image.ok()) {
      state.SkipWithError(image.message().c_str());
      return;
    }
    if (g_picture.rgba.empty()) g_picture = *image;
    auto jpeg = frame_jpeg::encode_rgba_image(std::move(image).value(), 1920, 82);
    bytes = jpeg.ok() ? jpeg->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  g_frame_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}

void BM_TurboJpegAloneSamePicture(benchmark::State& state) {
  if (g_picture.rgba.empty()) {
    state.SkipWithError("no picture was captured");
    return;
  }
  tjhandle handle = tjInitCompress();
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, g_picture.rgba.data(), static_cast<int>(g_picture.width), 0, static_cast<int>(g_picture.height),
                TJPF_RGBX, &jpeg, &size, TJSAMP_420, 82, 0);
    benchmark::DoNotOptimize(size);
    tjFree(jpeg);
  }
  const double alone_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  tjDestroy(handle);
  state.counters["ratio"] = g_frame_ns / alone_ns;
}

BENCHMARK(BM_ScreenFrameCaptureToJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TurboJpegAloneSamePicture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
