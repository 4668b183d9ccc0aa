// The cast service with the program's limits in force, idle and then while a child process runs
// every attack those limits answer: 200 connections that never read a 25 MiB media item, 1,000
// viewer sessions that each sent a 1 MB text, idle keep-alive connections from 32 addresses up to
// the cap, half-sent heads, one address declaring 1 MiB bodies and sending none, sound listeners
// that never read, and a flood of connection attempts. Reported for the service's process: resident
// memory, open descriptors, and a normal viewer's latency (keep-alive GETs of /api/sync/state),
// idle and attacked in the same run, and their ratio.
#include <utility>  // before Asio

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "cast/cast_server.h"
#include "cast/media_relay.h"
#include "cast/testing/cast_clients.h"
#include "cast/testing/fake_app.h"
#include "bench_server.h"
#include "process_figures.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace lumenark::cast;
using lumenark::cast::bench::open_descriptors;
using lumenark::cast::bench::raise_descriptor_limit;
using lumenark::cast::bench::resident_mb;
using lumenark::cast::bench::start_bench_server;

constexpr int kRequests = 2000;

// A keep-alive viewer asking `target` again and again; the latency of each answer in nanoseconds.
std::vector<long long> ask(std::uint16_t port, const std::string& source, const std::string& target, int count) {
  asio::io_context io;
  tcp::socket socket(io);
  std::vector<long long> latencies;
  beast::error_code ec;
  socket.open(tcp::v4(), ec);
  socket.bind(tcp::endpoint(asio::ip::make_address(source), 0), ec);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return latencies;
  socket.set_option(tcp::no_delay(true), ec);
  beast::flat_buffer buffer;
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::user_agent, testing::kConnectAgent);
  latencies.reserve(count);
  for (int i = 0; i < count; ++i) {
    const auto sent = Clock::now();
    http::write(socket, request, ec);
    http::response<http::string_body> response;
    if (!ec) http::read(socket, buffer, response, ec);
    if (ec || response.result() != http::status::ok) break;
    latencies.push_back((Clock::now() - sent).count());
  }
  return latencies;
}

// The attacker's side, in the child: blocking sockets written by hand.
int connect_from(std::uint16_t port, std::uint32_t source, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  timeval wait{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(source);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (fd >= 0 && sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Reads until `until` shows or a second passes without bytes.
void read_until(int fd, const std::string& until) {
  std::string got;
  char chunk[4096];
  while (got.find(until) == std::string::npos) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    got.append(chunk, static_cast<std::size_t>(n));
  }
}

std::uint32_t address(int b, int c, int d) { return (127u << 24) | (b << 16) | (c << 8) | d; }

std::string request_head(const std::string& target, const std::string& extra = {}) {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\nUser-Agent: " + std::string(testing::kConnectAgent) + "\r\n" +
         extra + "\r\n";
}

std::string upgrade_head(const std::string& path) {
  return request_head(path,
                      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\n");
}

[[noreturn]] void attack(std::uint16_t port, int ready_pipe) {
  raise_descriptor_limit();
  std::vector<int> held;
  // 200 readers of the 25 MiB item that never read.
  for (int i = 0; i < 200; ++i) {
    int fd = connect_from(port, address(10, i / 50, 1 + i % 50), 4096);
    send_all(fd, request_head("/media/big"));
    held.push_back(fd);
  }
  // 1,000 sessions that each send a 1 MB text, then sit.
  const std::string text = testing::ws_client_frame(0x1, std::string(1040000, 'x'));
  for (int i = 0; i < 1000; ++i) {
    int fd = connect_from(port, address(11, i / 50, 1 + i % 50));
    send_all(fd, upgrade_head("/ws"));
    read_until(fd, "\r\n\r\n");
    send_all(fd, text);
    held.push_back(fd);
  }
  // Idle keep-alive connections, 32 addresses x 40, each after one GET.
  for (int i = 0; i < 32 * 40; ++i) {
    int fd = connect_from(port, address(12, i / 40, 1 + i % 40));
    send_all(fd, request_head("/api/health"));
    read_until(fd, "\"version\"");
    held.push_back(fd);
  }
  // Half-sent heads.
  for (int i = 0; i < 200; ++i) {
    int fd = connect_from(port, address(13, i / 50, 1 + i % 50));
    send_all(fd, "GET /api/health HTTP/1.1\r\nHost: x\r\n");
    held.push_back(fd);
  }
  // One address declaring 1 MiB bodies and sending none.
  for (int i = 0; i < 64; ++i) {
    int fd = connect_from(port, address(14, 0, 1));
    send_all(fd, "POST /api/remote/verify HTTP/1.1\r\nHost: x\r\nUser-Agent: " + std::string(testing::kConnectAgent) +
                     "\r\nContent-Type: application/json\r\nContent-Length: 1048576\r\n\r\n{");
    held.push_back(fd);
  }
  // Sound listeners from one address that never read.
  for (int i = 0; i < 8; ++i) {
    int fd = connect_from(port, address(15, 0, 1), 4096);
    send_all(fd, upgrade_head("/live/sound"));
    held.push_back(fd);
  }
  // A flood of attempts, the last 1,000 held open.
  std::vector<int> flood(1000, -1);
  for (int i = 0; i < 20000; ++i) {
    int& slot = flood[i % flood.size()];
    if (slot >= 0) ::close(slot);
    slot = connect_from(port, address(16, (i / 200) % 100, 1 + i % 200));
  }
  char byte = 1;
  (void)!::write(ready_pipe, &byte, 1);
  for (;;) ::pause();
}

struct Figures {
  double resident_mb = 0;
  double descriptors = 0;
  double p50_us = 0;
  double p99_us = 0;
  double answered = 0;
};

Figures measure(std::uint16_t port, const std::string& source) {
  Figures f;
  std::vector<long long> latencies = ask(port, source, "/api/sync/state", kRequests);
  std::sort(latencies.begin(), latencies.end());
  auto percentile_us = [&](double p) {
    return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(p * (latencies.size() - 1))] / 1000.0;
  };
  f.p50_us = percentile_us(0.5);
  f.p99_us = percentile_us(0.99);
  f.answered = static_cast<double>(latencies.size());
  f.resident_mb = resident_mb();
  f.descriptors = open_descriptors();
  return f;
}

void BM_CastUnderAttackBesideIdle(benchmark::State& state) {
  raise_descriptor_limit();
  testing::FakeApp app;
  auto started = start_bench_server(app, CastSettings{}, state);  // the program's limits
  if (!started) return;
  const std::shared_ptr<CastServer> server = started->server;
  const std::uint16_t port = started->port;
  lumenark::shell::Bytes item(protocol::kMaxMediaBytes, 0x42);
  (void)store_cast_media(*server, std::string("big"), std::string("image/png"),
                         lumenark::Result<const lumenark::shell::Bytes*>(&item));

  for (auto _ : state) {
    const Figures idle = measure(port, "127.0.3.1");
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    const pid_t child = fork();
    if (child == 0) attack(port, pipe_fds[1]);
    ::close(pipe_fds[1]);
    pollfd ready{pipe_fds[0], POLLIN, 0};
    ::poll(&ready, 1, 300000);
    ::close(pipe_fds[0]);
    const Figures attacked = measure(port, "127.0.3.2");
    // A new device's first request while the attack holds its connections.
    const auto asked = Clock::now();
    const int fresh_status = testing::http_get(port, "/api/health").status;
    const double fresh_ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    state.counters["idle_rss_mb"] = idle.resident_mb;
    state.counters["attacked_rss_mb"] = attacked.resident_mb;
    state.counters["rss_growth_mb"] = attacked.resident_mb - idle.resident_mb;
    state.counters["idle_fds"] = idle.descriptors;
    state.counters["attacked_fds"] = attacked.descriptors;
    state.counters["idle_p50_us"] = idle.p50_us;
    state.counters["idle_p99_us"] = idle.p99_us;
    state.counters["attacked_p50_us"] = attacked.p50_us;
    state.counters["attacked_p99_us"] = attacked.p99_us;
    state.counters["attacked_answered"] = attacked.answered;
    state.counters["p50_attacked_over_idle"] = idle.p50_us > 0 ? attacked.p50_us / idle.p50_us : 0;
    state.counters["p99_attacked_over_idle"] = idle.p99_us > 0 ? attacked.p99_us / idle.p99_us : 0;
    state.counters["fresh_device_status"] = fresh_status;
    state.counters["fresh_device_ms"] = fresh_ms;
  }
  stop_cast_server(*server);
}

BENCHMARK(BM_CastUnderAttackBesideIdle)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
