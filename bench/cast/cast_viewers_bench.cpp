// 100 WebSocket viewers on loopback follow live states published 30 times a second, beside one
// viewer that never reads (its connection is clogged before the measurement starts). Reports the publish-to-receive latency (p50, p99), the process's memory
// and how many deliveries the reading viewers missed (0: the stalled one held nobody back).
#include <utility>  // before Asio

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "cast/cast_server.h"
#include "cast/live_sync.h"
#include "cast/testing/cast_clients.h"
#include "cast/testing/fake_app.h"
#include "bench_server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace lumenark::cast;
using lumenark::cast::bench::start_bench_server;

constexpr int kViewers = 100;
constexpr int kStatesPerSecond = 30;

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// One reading viewer: records when each state arrived, measured against the time it carries.
struct Viewer : std::enable_shared_from_this<Viewer> {
  explicit Viewer(asio::io_context& io) : ws(asio::make_strand(io)) {}

  void start() {
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      std::string text = beast::buffers_to_string(self->buffer.data());
      self->buffer.clear();
      ++self->messages;
      // The state is {"seq":N,"t":NANOS,...}; its keys come out in that order.
      auto t_at = text.find("\"t\":");
      if (t_at != std::string::npos) {
        long long sent = std::stoll(text.substr(t_at + 4));
        long long now = Clock::now().time_since_epoch().count();
        std::lock_guard lock(self->mutex);
        self->latencies_ns.push_back(now - sent);
      }
      self->start();
    });
  }

  std::size_t received() {
    std::lock_guard lock(mutex);
    return latencies_ns.size();
  }

  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;
  std::atomic<int> messages{0};
  std::mutex mutex;
  std::vector<long long> latencies_ns;  // guarded by mutex
};

void BM_CastViewersFollowLiveState(benchmark::State& state) {
  testing::FakeApp app;
  auto started = start_bench_server(app, CastSettings{}, state);
  if (!started) return;
  const std::shared_ptr<CastServer> server = started->server;
  const std::uint16_t port = started->port;
  long rss_before = rss_kib();

  // A viewer that never reads, clogged before the others come: 6 MiB do not fit in its socket
  // buffers, so the server's write to it stays pending for the whole run.
  testing::WsClient stalled(port, {}, 4096);
  const std::string big(256 * 1024, 'b');
  long long published = 0;
  for (; published < 24; ++published) {
    publish_cast_state(*server, R"({"type":"UPDATE_STATE","state":{"seq":)" + std::to_string(published) +
                                    R"(,"u":")" + big + "\"}}");
  }

  asio::io_context client_io;
  std::vector<std::shared_ptr<Viewer>> viewers;
  for (int i = 0; i < kViewers; ++i) {
    auto viewer = std::make_shared<Viewer>(client_io);
    // Each viewer from an address of its own, as phones come: one address may hold only a few.
    tcp::socket& socket = beast::get_lowest_layer(viewer->ws).socket();
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::make_address("127.0.1." + std::to_string(1 + i)), 0));
    beast::get_lowest_layer(viewer->ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    viewer->ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& r) { r.set(beast::http::field::user_agent, testing::kConnectAgent); }));
    viewer->ws.handshake("127.0.0.1", "/ws");
    viewer->start();
    viewers.push_back(viewer);
  }
  auto guard = asio::make_work_guard(client_io);
  std::vector<std::thread> client_threads;
  for (int i = 0; i < 4; ++i) client_threads.emplace_back([&] { client_io.run(); });

  const std::string pad(2048, 'x');
  // Each viewer first takes in the stored state; only then is it sure to get every later one.
  auto all_subscribed = [&] {
    for (auto& v : viewers) {
      if (v->messages == 0) return false;
    }
    return true;
  };
  while (!all_subscribed()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const long long first_timed = published;
  auto next_tick = Clock::now();
  for (auto _ : state) {
    std::this_thread::sleep_until(next_tick);
    next_tick += std::chrono::nanoseconds(1'000'000'000 / kStatesPerSecond);
    std::string message = R"({"type":"UPDATE_STATE","state":{"seq":)" + std::to_string(published) +
                          R"(,"t":)" + std::to_string(Clock::now().time_since_epoch().count()) +
                          R"(,"u":")" + pad + "\"}}";
    publish_cast_state(*server, message);
    ++published;
  }

  // Let the last states arrive, then gather.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  auto all_in = [&] {
    for (auto& v : viewers) {
      if (static_cast<long long>(v->received()) < published - first_timed) return false;
    }
    return true;
  };
  while (!all_in() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  long rss_after = rss_kib();

  std::vector<long long> all;
  long long missing = 0;
  for (auto& v : viewers) {
    std::lock_guard lock(v->mutex);
    all.insert(all.end(), v->latencies_ns.begin(), v->latencies_ns.end());
    missing += published - first_timed - static_cast<long long>(v->latencies_ns.size());
  }
  std::sort(all.begin(), all.end());
  auto percentile_us = [&](double p) {
    if (all.empty()) return 0.0;
    return all[static_cast<std::size_t>(p * static_cast<double>(all.size() - 1))] / 1000.0;
  };
  state.counters["viewers"] = kViewers;
  state.counters["p50_us"] = percentile_us(0.50);
  state.counters["p99_us"] = percentile_us(0.99);
  state.counters["missed_deliveries"] = static_cast<double>(missing);
  state.counters["rss_mib"] = rss_after / 1024.0;
  state.counters["rss_growth_mib"] = (rss_after - rss_before) / 1024.0;
  state.counters["devices"] = static_cast<double>(cast_status_value(*server)->devices);

  // The stalled viewer, reading at last: what it took in before it stopped, then the newest 64.
  long long stalled_received = 0;
  for (;;) {
    auto text = stalled.read();
    if (!text) break;
    ++stalled_received;
    if (text->find("\"seq\":" + std::to_string(published - 1) + ",") != std::string::npos) break;
  }
  state.counters["stalled_viewer_lost"] = static_cast<double>(published - stalled_received);

  stop_cast_server(*server);
  guard.reset();
  client_io.stop();
  for (auto& t : client_threads) t.join();
}

// 150 states: five seconds at 30 a second.
BENCHMARK(BM_CastViewersFollowLiveState)->Iterations(150)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
