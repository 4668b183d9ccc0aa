// What the recorder thread spends on one picture: the letterbox fit and NV12 conversion of a
// 1920 x 1080 capture, then its H.264 encoding, at the two recording sizes. `budget_pct` is the share
// of the 33 ms tick that conversion plus encoding take.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "encoder/h264_encoder.h"
#include "encoder/picture.h"

namespace {

using lumenark::encoder::h264_encode_rgba;

// A moving gradient with some texture, so the encoder has real work on every picture.
void paint(std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h, std::uint32_t n) {
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = rgba.data() + static_cast<std::size_t>(y) * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      row[4 * x] = static_cast<std::uint8_t>(x + n * 4);
      row[4 * x + 1] = static_cast<std::uint8_t>(y * 2 + n);
      row[4 * x + 2] = static_cast<std::uint8_t>((x ^ y) + n * 3);
      row[4 * x + 3] = 255;
    }
  }
}

void BM_ConvertAndEncode(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const std::uint32_t kbps = width == 1280 ? 2500 : 6000;
  auto made = lumenark::encoder::h264_encoder_create(width, height, 30, kbps, 2);
  if (!made.ok()) {
    state.SkipWithError(made.message().c_str());
    return;
  }
  auto& encoder = **made;
  constexpr std::uint32_t kCaptureWidth = 1920, kCaptureHeight = 1080;
  std::vector<std::vector<std::uint8_t>> pictures(8, std::vector<std::uint8_t>(kCaptureWidth * kCaptureHeight * 4));
  for (std::uint32_t k = 0; k < pictures.size(); ++k) paint(pictures[k], kCaptureWidth, kCaptureHeight, k);
  std::int64_t t = 0;
  std::size_t bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto& picture = pictures[static_cast<std::size_t>(t) % pictures.size()];
    const auto begin = std::chrono::steady_clock::now();
    lumenark::Status status = h264_encode_rgba(encoder, picture.data(), picture.size(), kCaptureWidth, kCaptureHeight, t * 33);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!status.ok()) {
      state.SkipWithError(status.message().c_str());
      break;
    }
    for (const auto& sample : encoder.pending) bytes += sample.data.size();
    encoder.pending.clear();
    ++t;
  }
  state.counters["budget_pct"] = t > 0 ? seconds / static_cast<double>(t) / 0.033 * 100.0 : 0.0;
  state.counters["kB_per_frame"] = t > 0 ? static_cast<double>(bytes) / static_cast<double>(t) / 1000.0 : 0.0;
}
BENCHMARK(BM_ConvertAndEncode)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertOnly(benchmark::State& state) {
  const auto width = static_cast<std::uint64_t>(state.range(0));
  const auto height = static_cast<std::uint64_t>(state.range(1));
  std::vector<std::uint8_t> picture(1920 * 1080 * 4);
  paint(picture, 1920, 1080, 1);
  std::vector<std::uint8_t> nv12;
  for (auto _ : state) {
    lumenark::Status status = lumenark::encoder::rgba_to_nv12(picture.data(), picture.size(), 1920, 1080, width, height, nv12);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(nv12.data());
  }
}
BENCHMARK(BM_ConvertOnly)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace

