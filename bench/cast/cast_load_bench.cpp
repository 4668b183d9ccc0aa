// The cast service with its limits in force while 1,000 idle viewer sessions and 500 half-sent
// requests are held (from many loopback addresses, as the per-address limit wants): how many
// requests a normal viewer gets answered per second and how long each takes. Beside it, in the same
// run, the anchor: a bare Beast HTTP server on a thread of its own answering the same client.
#include <utility>  // before Asio

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "cast/cast_server.h"
#include "cast/testing/cast_clients.h"
#include "cast/testing/fake_app.h"
#include "bench_server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace lumenark::cast;
using lumenark::cast::bench::raise_descriptor_limit;
using lumenark::cast::bench::start_bench_server;

constexpr int kIdleSessions = 1000;
constexpr int kHalfSent = 500;
constexpr int kPerAddress = 16;  // within the service's shares: 64 connections and 16 sessions per address
constexpr int kRequests = 4000;

// Moves to the next address after every 16 clients: indexes 0 to 15 share .1, index 16 starts .2.
// The 1,000 sessions thus spread over 63 addresses and the 500 half-sent requests over 32.
// Separate blocks keep the two groups from using up each other's share.
std::string source_address(int block, int index) {
  return "127.0." + std::to_string(block) + "." + std::to_string(1 + index / kPerAddress);
}

// A keep-alive client asking `target` again and again; the latency of each answer in nanoseconds.
std::vector<long long> ask(std::uint16_t port, const std::string& source, const std::string& target, int count) {
  // Only blocking calls are made on this socket, so the context needs no run().
  asio::io_context io;
  tcp::socket socket(io);
  socket.open(tcp::v4());
  // Binding before the connect fixes the address the server sees as the client's; port 0 lets the
  // system pick a free port.
  socket.bind(tcp::endpoint(asio::ip::make_address(source), 0));
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // Small requests go out at once instead of waiting to be joined with later data, which would
  // show up as latency.
  socket.set_option(tcp::no_delay(true));
  // Lives outside the loop because a read may take in bytes beyond the current response, and those
  // belong to the next one.
  beast::flat_buffer buffer;
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::user_agent, testing::kConnectAgent);
  std::vector<long long> latencies;
  latencies.reserve(count);
  for (int i = 0; i < count; ++i) {
    const auto sent = Clock::now();
    http::write(socket, request);
    http::response<http::string_body> response;
    beast::error_code ec;
    http::read(socket, buffer, response, ec);
    // An error or any status other than 200 ends the run early. The caller sees this as a vector
    // shorter than count, not as an error.
    if (ec || response.result() != http::status::ok) break;
    latencies.push_back((Clock::now() - sent).count());
  }
  return latencies;
}

// The anchor: Beast answering a fixed body on one keep-alive connection, nothing else in the way.
std::uint16_t start_anchor(asio::io_context& io, tcp::acceptor& acceptor, std::thread& thread) {
  acceptor.open(tcp::v4());
  acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // Listening starts before the thread does, so a client can connect as soon as this function
  // returns, even if accept has not been reached. The thread keeps using the caller's acceptor,
  // which must outlive it.
  acceptor.listen();
  const std::uint16_t port = acceptor.local_endpoint().port();
  thread = std::thread([&] {
    // Accepts a single connection and serves it until the client closes it, which makes the read
    // fail and ends the thread. A second ask() on this port would get no answer.
    tcp::socket socket = acceptor.accept();
    socket.set_option(tcp::no_delay(true));
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      beast::error_code ec;
      http::read(socket, buffer, request, ec);
      if (ec) return;
      http::response<http::string_body> response{http::status::ok, 11};
      response.set(http::field::content_type, "application/json");
      response.body() = R"({"status":"idle"})";
      // Sets the Content-Length, without which the client could not tell where the body ends on a
      // connection that stays open.
      response.prepare_payload();
      http::write(socket, response, ec);
      if (ec) return;
    }
  });
  return port;
}

// Takes the latencies by value, so sorting leaves the caller's vector as it was. The percentile
// index is p times (count - 1), rounded down: 4,000 answers give 1999 for p50 and 3959 for p99.
// Nanoseconds are divided by 1000 to give microseconds.
void report(benchmark::State& state, const std::string& name, std::vector<long long> latencies, double seconds) {
  std::sort(latencies.begin(), latencies.end());
  auto percentile_us = [&](double p) {
    return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(p * (latencies.size() - 1))] / 1000.0;
  };
  state.counters[name + "_answers_per_s"] = seconds > 0 ? latencies.size() / seconds : 0;
  state.counters[name + "_p50_us"] = percentile_us(0.5);
  state.counters[name + "_p99_us"] = percentile_us(0.99);
}

void BM_CastAnswersWhileIdleSessionsAndHalfSentRequestsAreHeld(benchmark::State& state) {
  // Both ends of every connection are in this process, so the 1,500 held connections alone need
  // about 3,000 descriptors.
  raise_descriptor_limit();
  testing::FakeApp app;
  auto started = start_bench_server(app, CastSettings{}, state);  // the program's limits
  if (!started) return;
  const std::shared_ptr<CastServer> server = started->server;
  const std::uint16_t port = started->port;
  auto shared = server->running->shared;

  // Declared before the sessions so that it outlives their sockets. It is not run: the handshakes
  // block, and afterwards nothing reads from or writes to the sessions.
  asio::io_context clients;
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> sessions;
  for (int i = 0; i < kIdleSessions; ++i) {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(clients);
    beast::error_code ec;
    auto& socket = ws->next_layer();
    socket.open(tcp::v4(), ec);
    socket.bind(tcp::endpoint(asio::ip::make_address(source_address(1, i)), 0), ec);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    // Sends the same user agent as ask() does; it has to be set before the handshake, which builds
    // the upgrade request.
    ws->set_option(websocket::stream_base::decorator(
        [](websocket::request_type& r) { r.set(http::field::user_agent, testing::kConnectAgent); }));
    if (!ec) ws->handshake("127.0.0.1", "/ws", ec);
    // One refused session ends the benchmark, since figures taken with fewer held than planned
    // would not be comparable.
    if (ec) {
      state.SkipWithError(("session " + std::to_string(i) + ": " + ec.message()).c_str());
      return;
    }
    sessions.push_back(std::move(ws));
  }
  std::vector<std::unique_ptr<testing::RawClient>> half_sent;
  for (int i = 0; i < kHalfSent; ++i) {
    auto client = std::make_unique<testing::RawClient>(port, source_address(2, i));
    // The blank line that ends an HTTP header is left out, so the server still has an incomplete
    // header and goes on waiting for the rest.
    client->send("POST /api/remote/verify HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n");
    half_sent.push_back(std::move(client));
  }
  // Read before the timed part, to show how much was really being held when it began.
  state.counters["idle_sessions"] = static_cast<double>(shared->connected.load());
  state.counters["connections_held"] = static_cast<double>(shared->admission.open());

  asio::io_context anchor_io;
  tcp::acceptor anchor_acceptor(anchor_io);
  std::thread anchor_thread;
  const std::uint16_t anchor_port = start_anchor(anchor_io, anchor_acceptor, anchor_thread);

  for (auto _ : state) {
    auto began = Clock::now();
    // The anchor and the service are asked in turn, not at the same time, so they do not compete
    // for the processor. The anchor serves one connection, so this loop can run only once.
    std::vector<long long> anchor = ask(anchor_port, "127.0.3.1", "/api/sync/state", kRequests);
    double anchor_seconds = std::chrono::duration<double>(Clock::now() - began).count();
    began = Clock::now();
    std::vector<long long> ours = ask(port, "127.0.3.2", "/api/sync/state", kRequests);
    double our_seconds = std::chrono::duration<double>(Clock::now() - began).count();
    report(state, "anchor", anchor, anchor_seconds);
    report(state, "cast", ours, our_seconds);
    state.counters["cast_answered"] = static_cast<double>(ours.size());
    // Compares the time per answer, so a run that stopped early still counts fairly: 4,000 answers
    // in 0.4 s against 4,000 in 0.2 s is 100 us against 50 us, a ratio of 2.
    state.counters["cast_over_anchor_time"] =
        anchor_seconds > 0 && !ours.empty() ? (our_seconds / ours.size()) / (anchor_seconds / anchor.size()) : 0;
  }
  // A fresh viewer still gets a session.
  testing::WsClient fresh(port, "127.0.3.3");
  // Taken while the idle sessions and half-sent requests are still open, from an address that none
  // of them uses.
  state.counters["fresh_session_ok"] = fresh.connected() ? 1 : 0;

  // Does not hang, because ask() closed its socket on returning and that ended the anchor's read
  // loop.
  anchor_thread.join();
  half_sent.clear();
  sessions.clear();
  stop_cast_server(*server);
}

BENCHMARK(BM_CastAnswersWhileIdleSessionsAndHalfSentRequestsAreHeld)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
