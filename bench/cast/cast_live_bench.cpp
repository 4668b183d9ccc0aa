// Live pictures and sound under load, on the program's own pool sizes: 8 sound listeners and 50
// live-picture pollers while the console publishes its state 30 times a second and pushes 960
// frames of sound every 20 ms. Reports the interval between sound messages as a histogram, and the
// latency of one live-picture request, of the console's own screen_frame (the capture read on the
// blocking pool) and of /api/health. The anchor, in the same run: the same three latencies with no
// load; the ratio loaded / idle is printed beside each.
#include <utility>  // before Asio

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_bus.h"
#include "cast/cast_server.h"
#include "cast/live_sync.h"
#include "cast/testing/cast_clients.h"
#include "cast/testing/fake_app.h"
#include "screen/screen_sources.h"

namespace {

using namespace lumenark;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kListeners = 8;
constexpr int kPollers = 50;
// With 200 samples the p99 is the second slowest one (index 198 of 0 to 199), so a single outlier
// does not decide it.
constexpr int kSamples = 200;  // of each latency, per phase
// Percent-encoded screen:display:10. The number must match the id that BenchScreen lists and the
// name in the published state's live field.
constexpr const char* kRef = "/live/frame?ref=screen%3Adisplay%3A10";

// A 1280x720 display whose pictures the capture loop encodes as it would a real one.
class BenchScreen final : public screen::ScreenLibrary {
 public:
  Result<std::vector<screen::DisplayEntry>> list_displays() override {
    screen::DisplayEntry d;
    d.id = 10;
    d.x = 0;
    d.y = 0;
    d.width = 1280;
    d.height = 720;
    d.name = "bench";
    return std::vector<screen::DisplayEntry>{d};
  }
  Result<std::vector<screen::WindowEntry>> list_windows() override { return std::vector<screen::WindowEntry>{}; }
  // Fills 1280 * 720 * 4 = 3,686,400 bytes with a pattern that moves on by 3 at each capture: byte
  // 1 is 7 in the first picture and 10 in the second. Successive pictures therefore differ, and
  // the encoder gets new content instead of a still image.
  Result<frame_jpeg::RgbaImage> capture_display(const screen::DisplayEntry&) override {
    std::vector<std::uint8_t> pixels(1280 * 720 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 7 + shift_) & 0xFF);
    shift_ += 3;
    return frame_jpeg::RgbaImage{std::move(pixels), 1280, 720};
  }
  Result<frame_jpeg::RgbaImage> capture_window(const screen::WindowEntry&) override { return fail("no windows"); }

 private:
  std::size_t shift_ = 0;
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Latencies {
  std::vector<double> ms;
  // Sorts the samples in place, so their order of arrival is lost and the object cannot be const.
  // The index is p times the count, rounded down: 200 samples give index 100 for p50. The min
  // keeps p = 1 inside the vector, and an empty set gives 0.
  double percentile(double p) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * static_cast<double>(ms.size())))];
  }
};

struct Phase {
  Latencies frame, screen_frame, health;
};

// One sample of each latency every 20 ms, interleaved.
Phase measure(cast::testing::FakeApp& app, std::uint16_t port) {
  Phase phase;
  // The three requests run one after another on this thread, so they do not compete with each
  // other. A failed one adds no sample, which is why the counts printed as n can be below
  // kSamples.
  for (int i = 0; i < kSamples; ++i) {
    Clock::time_point t = Clock::now();
    auto frame = cast::testing::http_get(port, kRef);
    if (frame.status == 200) phase.frame.ms.push_back(ms_since(t));
    t = Clock::now();
    std::promise<bool> console;
    // The clock covers the wait for a free pool thread as well as the read itself. Waiting on the
    // future also keeps the promise, captured by reference, in scope until the callback has set
    // it.
    app.runtime().spawn_blocking([&app] { return screen::screen_capture_start(app, "display:10", "", 0); },
                                 [&console](const auto& ran) { console.set_value(ran.ok()); });
    if (console.get_future().get()) phase.screen_frame.ms.push_back(ms_since(t));
    t = Clock::now();
    if (cast::testing::http_get(port, "/api/health").status == 200) phase.health.ms.push_back(ms_since(t));
    // The pause comes on top of the requests' own time, so a phase lasts at least 200 * 20 ms = 4
    // s.
    std::this_thread::sleep_for(milliseconds(20));
  }
  return phase;
}

void print_row(const char* what, Latencies& idle, Latencies& loaded) {
  const double i50 = idle.percentile(0.5), l50 = loaded.percentile(0.5);
  const double i99 = idle.percentile(0.99), l99 = loaded.percentile(0.99);
  // A ratio is printed as 0 when the idle percentile is 0, as it is when no idle request
  // succeeded.
  std::printf("%-28s idle p50 %7.2f p99 %7.2f | loaded p50 %7.2f p99 %7.2f | ratio p50 %5.2f p99 %5.2f (n=%zu/%zu)\n",
              what, i50, i99, l50, l99, i50 > 0 ? l50 / i50 : 0, i99 > 0 ? l99 / i99 : 0, idle.ms.size(),
              loaded.ms.size());
}

void BM_LiveFeedUnderLoad(benchmark::State& state) {
  screen::set_screen_platform({[] { return std::make_unique<BenchScreen>(); },
                               [](shell::App&) { return std::vector<screen::CoveredDisplay>{}; }});
  for (auto _ : state) {
    cast::testing::FakeApp app(8, 16);
    cast::CastSettings settings;
    settings.route_probe = {boost::asio::ip::make_address("127.0.0.1"), 80};
    settings.default_pin = "2468";
    auto server = std::make_shared<cast::CastServer>(settings);
    auto started = cast::cast_start(app, *server);
    if (!started.ok()) {
      state.SkipWithError(started.message().c_str());
      return;
    }
    const std::uint16_t port = started->port;
    // The number changes with each call while the live picture stays the one the pollers ask for.
    auto publish = [&](int n) {
      cast::publish_cast_state(*server, R"({"type":"UPDATE_STATE","state":{"slide":)" + std::to_string(n) +
                                            R"(,"live":"screen:display:10"}})");
    };
    publish(0);
    cast::testing::http_get(port, kRef);  // the capture runs from here on

    // Measured with the capture already started but before any load thread exists, so the ratios
    // show the cost of the load and not that of starting the capture.
    Phase idle = measure(app, port);

    std::atomic<bool> running{true};
    std::vector<std::thread> load;
    // The console: its state 30 times a second, 960 frames of sound every 20 ms.
    load.emplace_back([&] {
      // 960 stereo frames are 1,920 floats, or 7,680 bytes once copied into the byte buffer that
      // audio_push takes.
      std::vector<float> sound(960 * 2, 0.1f);
      std::vector<std::uint8_t> body(sound.size() * 4);
      std::memcpy(body.data(), sound.data(), body.size());
      Clock::time_point next = Clock::now();
      for (int tick = 0; running; ++tick) {
        audio::audio_push(body);
        if (tick % 3 == 0) publish(tick);
        // The next wake-up is counted from the previous planned one, not from now, so the time
        // spent pushing and publishing does not add up to drift. After a late tick the sleep
        // returns at once until the schedule is caught up.
        next += milliseconds(20);
        std::this_thread::sleep_until(next);
      }
    });
    std::mutex intervals_mutex;
    std::vector<double> intervals;
    std::atomic<int> listening{0};
    for (int i = 0; i < kListeners; ++i) {
      load.emplace_back([&] {
        cast::testing::WsClient listener(port, "", 0, "/live/sound");
        if (!listener.connected()) return;
        ++listening;
        // Kept private to the thread and merged under the mutex at the end, so listeners do not
        // wait for each other while they are timing messages.
        std::vector<double> mine;
        // The zero time point stands for no message yet. The first message only starts the clock,
        // so N messages give N - 1 intervals.
        Clock::time_point last{};
        while (running) {
          // The timeout bounds how long a silent connection can keep this thread from noticing
          // that running is false, and so how long the join below can take.
          if (!listener.read(std::chrono::seconds(2))) break;
          Clock::time_point now = Clock::now();
          if (last != Clock::time_point{}) mine.push_back(std::chrono::duration<double, std::milli>(now - last).count());
          last = now;
        }
        std::lock_guard lock(intervals_mutex);
        intervals.insert(intervals.end(), mine.begin(), mine.end());
      });
    }
    std::atomic<long> polls{0};
    for (int i = 0; i < kPollers; ++i) {
      load.emplace_back([&] {
        std::uint64_t seen = 0;
        while (running) {
          auto reply = cast::testing::http_get(port, std::string(kRef) + "&seen=" + std::to_string(seen));
          // Takes the first eight bytes of the answer as a number and sends it back as seen in the
          // next request. The size check keeps the copy inside a short body; after a failed answer
          // the old number is sent again.
          if (reply.status == 200 && reply.body.size() >= 8) std::memcpy(&seen, reply.body.data(), 8);
          ++polls;
        }
      });
    }
    // Gives the listeners and pollers time to connect before the loaded samples start. The sound
    // intervals are not cut off here: they count from each listener's first message.
    std::this_thread::sleep_for(milliseconds(500));
    const Clock::time_point load_start = Clock::now();
    // The rate uses the difference between two readings of the counter, so polls made during the
    // warm-up do not raise it.
    const long polls_before = polls;
    Phase loaded = measure(app, port);
    const double load_seconds = ms_since(load_start) / 1000;
    const long polls_during = polls - polls_before;
    running = false;
    // The threads hold references to locals of this iteration and to the server's port, so they
    // must end before the server stops. After the join, intervals can be read without its mutex.
    for (auto& t : load) t.join();
    cast::stop_cast_server(*server);

    std::printf("\n%d sound listeners (%d connected), %d pollers (%.0f frame answers/s), console publishing\n",
                kListeners, listening.load(), kPollers, static_cast<double>(polls_during) / load_seconds);
    print_row("live frame (ms)", idle.frame, loaded.frame);
    print_row("console screen_frame (ms)", idle.screen_frame, loaded.screen_frame);
    print_row("/api/health (ms)", idle.health, loaded.health);
    const double edges[] = {10, 15, 19, 21, 25, 30, 40, 60};
    std::vector<long> buckets(std::size(edges) + 1);
    // upper_bound finds the first edge above the value, so a value equal to an edge goes into the
    // bucket that starts there: 20 ms lands in 19-21, and 21 ms in 21-25. Values of 60 or more get
    // index 8, the extra bucket past the last edge.
    for (double v : intervals) buckets[std::upper_bound(std::begin(edges), std::end(edges), v) - std::begin(edges)]++;
    std::printf("sound message interval histogram (%zu intervals):\n", intervals.size());
    double low = 0;
    for (std::size_t b = 0; b < buckets.size(); ++b) {
      if (b < std::size(edges)) {
        std::printf("  %5.0f-%-5.0f ms %8ld\n", low, edges[b], buckets[b]);
        low = edges[b];
      } else {
        std::printf("  %5.0f+      ms %8ld\n", low, buckets[b]);
      }
    }
    Latencies sound{intervals};
    state.counters["sound_interval_p50_ms"] = sound.percentile(0.5);
    state.counters["sound_interval_p99_ms"] = sound.percentile(0.99);
    // The floor of 1e-9 avoids a division by zero when the idle phase has no samples and its
    // percentile is 0.
    state.counters["frame_p50_ratio"] = loaded.frame.percentile(0.5) / std::max(1e-9, idle.frame.percentile(0.5));
    state.counters["screen_frame_p50_ratio"] =
        loaded.screen_frame.percentile(0.5) / std::max(1e-9, idle.screen_frame.percentile(0.5));
    state.counters["health_p50_ratio"] = loaded.health.percentile(0.5) / std::max(1e-9, idle.health.percentile(0.5));
  }
  // Puts the default platform back, so that benchmarks run later in this process do not get
  // BenchScreen.
  screen::set_screen_platform(screen::default_screen_platform());
}
// One iteration is the whole experiment, with both phases and the server's start and stop inside
// it. The figures to read are the counters and the printed rows.
BENCHMARK(BM_LiveFeedUnderLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
