// What hostile viewers cost the operator: the console's blocking-command latency (a trivial job on
// the blocking pool, as `browser_state` is) and the delay of the phone's remote command (sent with
// the right PIN until its event reaches the console), first idle and then, in the same run, while
// viewers without a PIN flood states, keep sermon searches coming on 64 keep-alive connections and
// guess PINs from ever new addresses. The idle figures are the anchor; the ratios say what the flood
// adds.
#include <utility>  // before Asio

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "cast/cast_server.h"
#include "cast/testing/cast_clients.h"
#include "cast/testing/fake_app.h"
#include "bench_server.h"
#include "search/app_state.h"
#include "search/testing/library_fixture.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace lumenark;
using namespace lumenark::cast;

constexpr const char* kPin = "2468";
// An address of the phone's own, which no state flooder (127.0.5.x), searcher (127.0.6.x) or
// guesser (127.0.10.x to 127.0.17.x) uses, so whatever is counted per address for them is not
// counted against the phone.
constexpr const char* kPhone = "127.0.9.1";
constexpr int kConsoleSamples = 500;
constexpr int kCommandSamples = 40;
constexpr int kStateFlooders = 8;
constexpr std::size_t kStateBytes = 16 * 1024;
constexpr int kSearchers = 64;
constexpr int kGuessers = 8;

// The program's pools; remembers when each remote command of the bench reached the console, and
// drops every other event (a flood of states would otherwise pile up here).
class ConsoleApp final : public cast::testing::FakeApp {
 public:
  ConsoleApp() : FakeApp(8, 16) {}
  // Events that are taken but carry no command id are only counted; a command's event is stamped
  // here, as it arrives, and wakes whoever waits in `arrival`.
  void emit_to_lane(const std::string&, const std::string&, const shell::Json& payload, const shell::EventLane&,
                    std::shared_ptr<shell::EventHandover> handover = nullptr) override {
    // The console takes every event at once.
    if (handover && !handover->take()) return;
    if (handover) handover->tell(true);
    // `get_ref` throws on a payload that is not a string, so those are left out first.
    if (!payload.is_string()) return;
    const std::string& text = payload.get_ref<const std::string&>();
    const std::size_t at = text.find("bench-cmd-");
    if (at == std::string::npos) {
      ++other_events;
      return;
    }
    std::lock_guard lock(mutex_);
    // The marker is 10 characters long and `stoi` stops at the first character that is not a
    // digit, so `bench-cmd-17"}` gives 17. Changing the marker means changing this offset and the
    // id that `command_delay` sends.
    arrived_[std::stoi(text.substr(at + 10))] = Clock::now();
    changed_.notify_all();
  }
  // When command `n` reached the console, or nothing within 20 s.
  std::optional<Clock::time_point> arrival(int n) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before any waiting, so a command that arrived before this call is
    // found at once. What comes back is the time stored on arrival, so a late wake-up adds nothing
    // to the delay.
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_.count(n) != 0; })) return std::nullopt;
    return arrived_[n];
  }
  std::atomic<long> other_events{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Entries stay for the whole run, so an id used twice would be answered with its first arrival.
  std::map<int, Clock::time_point> arrived_;
};

// Zeros stand for no samples at all, which the ratios in the benchmark test for before dividing.
struct Figures {
  double p50_us = 0;
  double p99_us = 0;
};

Figures percentiles(std::vector<double> samples_us) {
  if (samples_us.empty()) return {};
  std::sort(samples_us.begin(), samples_us.end());
  // Rounds the rank down: with 500 samples p99 is index 494 (0.99 * 499 = 494.01), with 40 it is
  // index 38, the second slowest. The empty case has returned already, since `size() - 1` would
  // wrap round.
  auto at = [&](double p) { return samples_us[static_cast<std::size_t>(p * (samples_us.size() - 1))]; };
  return {at(0.5), at(0.99)};
}

Figures console_latency(shell::App& app) {
  std::vector<double> samples;
  for (int i = 0; i < kConsoleSamples; ++i) {
    const auto began = Clock::now();
    // Shared with the callback, so the promise is still there if the job finishes after the wait
    // below has given up.
    auto done = std::make_shared<std::promise<void>>();
    app.runtime().spawn_blocking([] {}, [done](Status) { done->set_value(); });
    // A job that takes over 20 s ends the sampling and is not itself a sample; the percentiles
    // then cover only those gathered before it.
    if (done->get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) break;
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return percentiles(std::move(samples));
}

// Each sample runs from just before the request to the time `ConsoleApp` stamped on its event, so
// the time spent reading the reply afterwards is not in it. `next_id` belongs to the caller and
// carries on from the idle round to the flood round: ids 0 to 39, then 40 to 79.
Figures command_delay(ConsoleApp& app, std::uint16_t port, int& next_id) {
  std::vector<double> samples;
  for (int i = 0; i < kCommandSamples; ++i) {
    const int id = next_id++;
    const auto sent = Clock::now();
    auto reply = testing::http_post_json(
        port, "/api/remote/command",
        std::string(R"({"pin":")") + kPin + R"(","action":"next","commandId":"bench-cmd-)" + std::to_string(id) + "\"}",
        kPhone);
    // A command that was refused sends no event to wait for, so it is skipped rather than costing
    // the 20 s wait; its id is spent all the same.
    if (reply.status != 200) continue;
    if (auto arrived = app.arrival(id)) samples.push_back(std::chrono::duration<double, std::micro>(*arrived - sent).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return percentiles(std::move(samples));
}

// A library of a few thousand paragraphs, so that each search does real work.
void write_library(const std::filesystem::path& root) {
  static const char* kWords[] = {"faith", "hope", "grace", "light", "word", "spirit", "life", "truth",
                                 "church", "prayer", "glory", "peace", "power", "love", "king", "seed"};
  std::vector<search::testing::LibraryDoc> docs;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 4000; ++i) {
    std::string body;
    for (int w = 0; w < 40; ++w) {
      // A fixed seed and unsigned wrap-around give the same library on every run, so the search
      // work is comparable. The word is picked from the upper bits because the low bits of such a
      // generator repeat after a few steps; the 16 must match the size of `kWords`.
      seed = seed * 1103515245u + 12345u;
      body += std::string(w ? " " : "") + kWords[(seed >> 16) % 16];
    }
    // 4,000 paragraphs over 300 ids, so each id is shared by 13 or 14 of them.
    docs.push_back(search::testing::paragraph("p" + std::to_string(i), "60-" + std::to_string(i % 300), "Sermon", body));
  }
  search::testing::write_library_index(root / "resources" / "prebuilt_index" / "search_index_v1", {docs});
}

void BM_CastConsoleWhileHostileViewersFlood(benchmark::State& state) {
  // Declared before the app and the server so that the directory is removed after they are gone.
  trovex::testing::TempDir root;
  write_library(root.path());
  ConsoleApp app;
  shell::Paths paths;
  paths.roaming_data = (root.path() / "roaming").string();
  paths.resource_dir = (root.path() / "resources").string();
  app.set_paths(paths);
  app.mutable_states().manage(std::make_shared<search::AppState>());

  CastSettings settings;  // the program's limits
  settings.default_pin = kPin;
  auto started = cast::bench::start_bench_server(app, settings, state);
  if (!started) return;
  const std::shared_ptr<CastServer> server = started->server;
  const std::uint16_t port = started->port;
  // The phone has used the PIN before; the first search opens the index.
  testing::http_post_json(port, "/api/remote/verify", std::string(R"({"pin":")") + kPin + "\"}", kPhone);
  testing::http_get(port, "/api/sermons/search?q=faith");

  std::atomic<bool> stop{false};
  std::atomic<long> states_sent{0}, searches_ok{0}, searches_busy{0}, guesses{0};
  std::vector<std::thread> hostile;
  auto start_hostile = [&] {
    for (int i = 0; i < kStateFlooders; ++i) {
      // `i` is copied because the loop moves on while the thread runs; the counters and `stop` are
      // references, so the threads must be joined before this function returns.
      hostile.emplace_back([&, i] {
        testing::WsClient viewer(port, "127.0.5." + std::to_string(1 + i));
        // 16,384 filler bytes and 34 of JSON around them, built once per viewer so that the loop
        // does nothing but send.
        const std::string message = R"({"type":"UPDATE_STATE","state":")" + std::string(kStateBytes, 'f') + "\"}";
        while (!stop && viewer.send(message)) ++states_sent;
      });
    }
    for (int i = 0; i < kSearchers; ++i) {
      hostile.emplace_back([&, i] {
        asio::io_context io;
        tcp::socket socket(io);
        beast::error_code ec;
        socket.open(tcp::v4(), ec);
        socket.bind(tcp::endpoint(asio::ip::make_address("127.0.6." + std::to_string(1 + i / 16)), 0), ec);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        beast::flat_buffer buffer;
        http::request<http::empty_body> request{http::verb::get, "/api/sermons/search?q=faith%20hope%20gr", 11};
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::user_agent, testing::kConnectAgent);
        while (!stop && !ec) {
          http::write(socket, request, ec);
          http::response<http::string_body> response;
          if (!ec) http::read(socket, buffer, response, ec);
          if (ec) break;
          // Any status but 200 counts as turned away and the connection is kept for the next
          // search; only a socket error ends a searcher.
          ++(response.result() == http::status::ok ? searches_ok : searches_busy);
        }
      });
    }
    for (int i = 0; i < kGuessers; ++i) {
      hostile.emplace_back([&, i] {
        for (int n = 0; !stop; ++n) {
          // Each guesser walks through 250 addresses in a network of its own, 2,000 over the
          // eight, before it comes back to its first.
          const std::string source = "127.0." + std::to_string(10 + i) + "." + std::to_string(1 + n % 250);
          testing::http_post_json(port, "/api/remote/verify", R"({"pin":"0000"})", source);
          ++guesses;
        }
      });
    }
  };

  int next_id = 0;
  for (auto _ : state) {
    // Both idle figures have to be taken before `start_hostile`, since the flood runs on until
    // `stop` is set.
    const Figures idle_console = console_latency(app);
    const Figures idle_command = command_delay(app, port, next_id);
    start_hostile();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the flood is under way
    const auto flood_began = Clock::now();
    // Taken after the warm-up second, so the rates below cover only the span that `flood_seconds`
    // measures.
    const long states_before = states_sent, searches_before = searches_ok + searches_busy;
    const Figures flood_console = console_latency(app);
    const Figures flood_command = command_delay(app, port, next_id);
    const double flood_seconds = std::chrono::duration<double>(Clock::now() - flood_began).count();
    const long states_during = states_sent - states_before;
    const long searches_during = searches_ok + searches_busy - searches_before;
    stop = true;
    // Each thread looks at `stop` between requests, so this waits for the ones in flight; the
    // totals reported below are final after it and include the warm-up.
    for (auto& t : hostile) t.join();

    state.counters["idle_console_p50_us"] = idle_console.p50_us;
    state.counters["idle_console_p99_us"] = idle_console.p99_us;
    state.counters["flood_console_p50_us"] = flood_console.p50_us;
    state.counters["flood_console_p99_us"] = flood_console.p99_us;
    // An idle p99 of 400 us and 1,000 us under the flood give 2.5; 0 means there was no idle
    // figure to divide by.
    state.counters["flood_over_idle_console_p99"] = idle_console.p99_us > 0 ? flood_console.p99_us / idle_console.p99_us : 0;
    state.counters["idle_command_p50_us"] = idle_command.p50_us;
    state.counters["idle_command_p99_us"] = idle_command.p99_us;
    state.counters["flood_command_p50_us"] = flood_command.p50_us;
    state.counters["flood_command_p99_us"] = flood_command.p99_us;
    state.counters["flood_over_idle_command_p99"] = idle_command.p99_us > 0 ? flood_command.p99_us / idle_command.p99_us : 0;
    state.counters["flood_states_per_s"] = flood_seconds > 0 ? states_during / flood_seconds : 0;
    state.counters["flood_searches_per_s"] = flood_seconds > 0 ? searches_during / flood_seconds : 0;
    state.counters["searches_answered"] = static_cast<double>(searches_ok);
    state.counters["searches_turned_away"] = static_cast<double>(searches_busy);
    state.counters["pin_guesses"] = static_cast<double>(guesses);
  }
  stop_cast_server(*server);
}

// The body is good for one pass: `stop` stays set and `hostile` keeps its joined threads. Wall
// time is used because the work happens on other threads; the results are in the counters.
BENCHMARK(BM_CastConsoleWhileHostileViewersFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
