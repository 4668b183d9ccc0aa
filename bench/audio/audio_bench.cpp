// The two audio paths that run on a clock: audio_push on the main thread every 20 ms, fanning one
// push out to every reader, and the monitor's fill on the device's real-time thread every ~10 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio/audio_bus.h"
#include "monitor/monitor_fill.h"

namespace {

using namespace lumenark;

void BM_AudioPush(benchmark::State& state) {
  std::vector<audio::AudioConsumer> readers;
  for (int i = 0; i < state.range(0); ++i) readers.push_back(audio::audio_consumer_new());
  shell::Bytes body(7680, 0);
  for (auto _ : state) {
    audio::audio_push(body);
    for (auto& reader : readers) audio::audio_consumer_discard(reader, 960);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 7680);
}
BENCHMARK(BM_AudioPush)->Arg(1)->Arg(5)->Arg(20);

void BM_MonitorFill(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  auto shared = std::make_shared<monitor::MonitorShared>(0.8f);
  monitor::MonitorFillState fill(audio::audio_consumer_new(), shared, rate);
  std::vector<float> out(2 * rate / 100);  // one 10 ms buffer
  shell::Bytes half_push(3840, 0);         // the 10 ms of bus sound it reads
  audio::audio_push(shell::Bytes(2880 * 8, 0));
  for (auto _ : state) {
    audio::audio_push(half_push);
    monitor::fill_monitor_buffer(fill, out, 2);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MonitorFill)->Arg(48000)->Arg(44100)->Arg(96000);

}  // namespace
