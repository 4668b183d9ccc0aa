// The RTMP live loop's passes while it streams generated 1920 x 1080 program pictures to a loopback
// server, at 720p and 1080p, alone and while the recorder records the same output. Reported: a
// histogram of pass times (share of passes per bucket), the mean pass, the share of the 30 pictures
// a second that were not sent, and, as the anchor, the bare H.264 encode of one picture at the same
// size measured in the same run (`pass_over_encode` = mean pass / bare encode).
//
// Chunk reassembly: the largest message (16 MiB less a byte) in 128- and 4096-byte chunks, fed to
// the decoder in the receive pump's 8192-byte reads. Reported: bytes a second through the decoder
// and, as the anchor, through a plain memcpy of the same bytes in the same run
// (`decode_over_memcpy` = decoding time / copying time).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/testing/command_harness.h"
#include "encoder/h264_encoder.h"
#include "program/testing/test_capture.h"
#include "record/record_commands.h"
#include "rtmp/rtmp_commands.h"
#include "rtmp/rtmp_live.h"
#include "rtmp/rtmp_protocol.h"
#include "rtmp/rtmp_session.h"
#include "rtmp/rtmp_thread.h"
#include "rtmp/testing/fake_server.h"

namespace {

namespace fs = std::filesystem;
using namespace lumenark;
using Clock = std::chrono::steady_clock;

constexpr double kBucketsMs[] = {10, 20, 33, 50, 100};

double bare_encode_ms(std::uint32_t width, std::uint32_t height, std::uint32_t kbps) {
  auto made = encoder::h264_encoder_create(width, height, 30, kbps, 2);
  if (!made.ok()) return 0;
  double total = 0;
  constexpr int kPictures = 60;
  for (int i = 0; i < kPictures; ++i) {
    const std::vector<std::uint8_t> picture = program::testing::test_picture(1920, 1080, static_cast<std::uint64_t>(i));
    const auto began = Clock::now();
    (void)encoder::h264_encode_rgba(**made, picture.data(), picture.size(), 1920, 1080, i * 33);
    total += std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    (*made)->pending.clear();
  }
  return total / kPictures;
}

void BM_LiveLoopPasses(benchmark::State& state) {
  const auto kbps = static_cast<std::uint32_t>(state.range(0));
  const bool with_recorder = state.range(1) != 0;
  const auto [width, height] = rtmp::stream_size(kbps);
  const double anchor_ms = bare_encode_ms(width, height, kbps);

  program::testing::TestCaptureOptions options;
  options.width = 1920;
  options.height = 1080;
  program::testing::ScopedTestCapture capture(options);
  app::testing::CommandHarness harness([](app::CommandRegistry& registry) -> Status {
    LUMENARK_RETURN_IF_ERROR(rtmp::register_rtmp_commands(registry));
    return record::register_record_commands(registry);
  });
  const fs::path folder = fs::temp_directory_path() / ("rtmp_bench_" + std::to_string(::getpid()));

  std::mutex mutex;
  std::vector<double> passes_ms;
  rtmp::set_pass_observer_for_test([&](const rtmp::PassReport& pass) {
    std::lock_guard lock(mutex);
    passes_ms.push_back(std::chrono::duration<double, std::milli>(pass.work).count());
  });
  double sent = 0, expected = 0;
  for (auto _ : state) {
    rtmp::testing::FakeRtmpServer server;
    if (with_recorder)
      harness.call("record_start", {{"label", "broadcast"}, {"folder", folder.string()}, {"name", "bench"},
                                    {"bitrateKbps", kbps}});
    harness.call("rtmp_start", {{"label", "broadcast"},
                                {"url", "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live"},
                                {"key", "bench"},
                                {"bitrateKbps", kbps}});
    for (int i = 0; i < 300 && harness.call("rtmp_status").json["phase"] != "live"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint64_t frames_before = harness.call("rtmp_status").json["frames"];
    const auto began = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(8));
    const std::uint64_t frames_after = harness.call("rtmp_status").json["frames"];
    sent += static_cast<double>(frames_after - frames_before);
    expected += std::chrono::duration<double>(Clock::now() - began).count() * 30.0;
    harness.call("rtmp_stop");
    if (with_recorder) harness.call("record_stop");
    for (int i = 0; i < 300 && rtmp::rtmp_threads_running() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the recorder finishes its file
  }
  rtmp::set_pass_observer_for_test({});
  fs::remove_all(folder);

  std::lock_guard lock(mutex);
  double total = 0;
  std::vector<double> counts(std::size(kBucketsMs) + 1, 0.0);
  for (double ms : passes_ms) {
    total += ms;
    std::size_t bucket = 0;
    while (bucket < std::size(kBucketsMs) && ms >= kBucketsMs[bucket]) ++bucket;
    counts[bucket] += 1;
  }
  const double n = passes_ms.empty() ? 1.0 : static_cast<double>(passes_ms.size());
  const char* names[] = {"pct_lt10ms", "pct_10_20ms", "pct_20_33ms", "pct_33_50ms", "pct_50_100ms", "pct_ge100ms"};
  for (std::size_t i = 0; i < counts.size(); ++i) state.counters[names[i]] = counts[i] * 100.0 / n;
  const double mean = total / n;
  state.counters["mean_pass_ms"] = mean;
  state.counters["bare_encode_ms"] = anchor_ms;
  state.counters["pass_over_encode"] = anchor_ms > 0 ? mean / anchor_ms : 0;
  state.counters["dropped_pct"] = expected > 0 ? std::max(0.0, 100.0 * (1.0 - sent / expected)) : 0;
}
BENCHMARK(BM_LiveLoopPasses)
    ->ArgNames({"kbps", "recorder"})
    ->Args({2500, 0})
    ->Args({2500, 1})
    ->Args({6000, 0})
    ->Args({6000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ChunkReassembly(benchmark::State& state) {
  const auto chunk = static_cast<std::uint32_t>(state.range(0));
  rtmp::RtmpMessage message{1000, rtmp::kVideo, 1, std::vector<std::uint8_t>(0xFFFFFF)};
  for (std::size_t i = 0; i < message.payload.size(); ++i) message.payload[i] = static_cast<std::uint8_t>(i * 31);
  rtmp::ChunkEncoder encoder;
  encoder.set_chunk_size(chunk);
  const std::vector<std::uint8_t> bytes = encoder.encode(6, message);
  std::vector<std::uint8_t> copy(bytes.size());
  double decode_s = 0, copy_s = 0;
  for (auto _ : state) {
    const auto began = Clock::now();
    rtmp::ChunkDecoder decoder;
    decoder.set_chunk_size(chunk);
    std::vector<rtmp::RtmpMessage> got;
    for (std::size_t at = 0; at < bytes.size(); at += 8192)
      (void)decoder.feed(std::span(bytes).subspan(at, std::min<std::size_t>(8192, bytes.size() - at)), got);
    benchmark::DoNotOptimize(got.data());
    const auto decoded = Clock::now();
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const auto copied = Clock::now();
    decode_s += std::chrono::duration<double>(decoded - began).count();
    copy_s += std::chrono::duration<double>(copied - decoded).count();
    if (got.size() != 1 || got[0].payload != message.payload) state.SkipWithError("the message did not come back whole");
  }
  const double total = static_cast<double>(bytes.size()) * static_cast<double>(state.iterations());
  state.counters["decode_bytes_per_s"] = decode_s > 0 ? total / decode_s : 0;
  state.counters["memcpy_bytes_per_s"] = copy_s > 0 ? total / copy_s : 0;
  state.counters["decode_over_memcpy"] = copy_s > 0 ? decode_s / copy_s : 0;
}
BENCHMARK(BM_ChunkReassembly)->ArgName("chunk")->Arg(128)->Arg(4096)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
