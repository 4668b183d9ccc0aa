// The cast service's state: the managed `CastServer` the shell holds for the whole process, the
// `RunningCast` that exists while a server runs, and the `CastShared` state every route handler and
// viewer session of one server run holds. Lock order: `CastServer.running` first, then at most one
// mutex of `CastShared`; `CastServer.stored_pin` is always taken alone. No network I/O and no event
// emission happens under any of these locks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "cast/cast_channel.h"
#include "cast/cast_protocol.h"
#include "cast/pin_attempts.h"

namespace lumenark::shell {
class App;
}

namespace lumenark::cast {

// One file of the embedded asset bundle as the static route serves it.
struct CastAsset {
  std::string mime_type;
  std::shared_ptr<const std::string> bytes;
};
// Finds a bundle file by its key without the leading "/" ("cast.html", "assets/app.js").
using AssetLookup = std::function<std::optional<CastAsset>(std::string_view key)>;

// The service's bounds, so that no viewer, and no crowd of them, can take the process's descriptors,
// memory or PIN space. The program uses these defaults; tests shorten the times.
struct CastLimits {
  std::size_t max_connections = 2048;            // open TCP connections, upgraded sessions included
  std::size_t max_connections_per_address = 64;  // of those, from one peer address
  std::size_t max_sessions = 1024;               // upgraded /ws sessions
  // Request bodies being received at once, all connections together (each counted at its
  // Content-Length, a chunked one at the largest body allowed).
  std::size_t body_budget_bytes = 64u << 20;
  // A session that sent nothing for this long is pinged; one that then answers nothing for as long
  // again is closed.
  std::chrono::steady_clock::duration ping_after = std::chrono::seconds(60);
  // A session whose viewer sent its close frame is closed this long after, whatever the viewer does.
  std::chrono::steady_clock::duration close_after_close_frame = std::chrono::seconds(5);
  // The longest a PIN check waits out its back-off; a longer wait is refused at once.
  std::chrono::steady_clock::duration pin_wait_limit = std::chrono::seconds(30);
  PinBudget pin_budget;
};

// What the service is configured with; fixed for the life of a `CastServer`.
struct CastSettings {
  // The PIN of a run started while none was stored (the configuration's default). Empty: no remote
  // command is accepted until the operator sets one.
  std::string default_pin;
  std::string companion_address = "https://lumenark.app/connect";
  std::string version = "0.1.0";
  // Where cast_local_ips pretends to send, only to learn the outgoing interface; nothing is sent.
  boost::asio::ip::udp::endpoint route_probe{boost::asio::ip::make_address_v4("192.0.2.1"), 80};
  std::uint16_t first_port = protocol::kFirstPort;
  std::chrono::steady_clock::duration pin_backoff_unit = std::chrono::seconds(1);
  // An HTTP connection that sends no complete request (or reads no answer) for this long is closed,
  // so idle keep-alive and half-sent requests cannot hold a connection forever.
  std::chrono::steady_clock::duration http_idle_timeout = std::chrono::seconds(120);
  AssetLookup assets;  // none: every static path answers 404

  // What one run holds at most; whatever comes on top is answered 503 and closed.
  CastLimits limits;
};

// One open TCP connection of a server run, told when its server stops: an idle HTTP connection
// closes, a busy one closes after its answer, an upgraded WebSocket session closes with "going away"
// (1001). Any thread; stop() does not wait.
class CastConnection {
 public:
  virtual ~CastConnection() = default;
  virtual void stop() = 0;
};

// The state of one running server, shared by the router, every handler and every viewer session.
struct CastShared {
  shell::App* app = nullptr;  // emits events to `main`; lives for the whole process
  std::shared_ptr<const CastSettings> settings;
  std::shared_ptr<CastChannel> tx = CastChannel::make(protocol::kChannelCapacity);

  std::mutex state_mutex;
  std::optional<std::string> state;  // guarded by state_mutex; the last live state, compact JSON

  std::mutex pin_mutex;
  std::string pin;  // guarded by pin_mutex; trimmed

  std::atomic<std::size_t> connected{0};   // open /ws sessions
  std::atomic<std::uint64_t> sessions{0};  // /ws session counter; the first session is 1

  PinAttempts pin_attempts;

  // What the run holds against its limits.
  std::mutex admission_mutex;
  std::size_t open_connections = 0;                               // guarded by admission_mutex
  std::map<std::string, std::size_t> connections_per_address;     // guarded by admission_mutex
  std::atomic<std::size_t> open_sessions{0};                      // upgraded or being upgraded
  std::atomic<std::size_t> body_bytes{0};                         // reserved by bodies being read
  std::atomic<bool> refusing{false};  // connections are being refused; logged once per such run

  // Every open connection, so that stopping the server also ends the upgraded viewer sessions.
  std::mutex connections_mutex;
  std::map<std::uint64_t, std::weak_ptr<CastConnection>> connections;  // guarded by connections_mutex
  std::uint64_t connection_seq = 0;                                      // guarded by connections_mutex
  std::atomic<bool> stopped{false};  // set once, when the server is told to stop

  // The companion page for browsers, made once per run.
  std::string companion_page;

  explicit CastShared(std::shared_ptr<const CastSettings> s);
};

// Ends a server run when signalled or dropped, whichever comes first. Owned by `RunningCast`.
class ShutdownSignal {
 public:
  explicit ShutdownSignal(std::function<void()> on_shutdown) : on_shutdown_(std::move(on_shutdown)) {}
  ~ShutdownSignal() { send(); }
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;
  void send() {
    if (auto f = std::exchange(on_shutdown_, nullptr)) f();
  }

 private:
  std::function<void()> on_shutdown_;
};

struct RunningCast {
  std::shared_ptr<CastShared> shared;
  std::unique_ptr<ShutdownSignal> shutdown;
  std::uint16_t port = 0;
};

// The managed state: registered empty at start-up, alive until the process ends.
struct CastServer : std::enable_shared_from_this<CastServer> {
  // Takes its settings from the application context at each start.
  CastServer() = default;
  // Fixed settings instead (tests, benchmarks).
  explicit CastServer(CastSettings s) : settings(std::make_shared<const CastSettings>(std::move(s))) {}
  CastServer(const CastServer&) = delete;
  CastServer& operator=(const CastServer&) = delete;

  const std::shared_ptr<const CastSettings> settings;  // null: from the application context

  std::mutex running_mutex;
  std::optional<RunningCast> running;  // guarded by running_mutex; present exactly while a server runs

  std::mutex stored_pin_mutex;
  std::optional<std::string> stored_pin;  // guarded by stored_pin_mutex; trimmed
};

// The answer of cast_start and cast_status.
struct CastStatus {
  std::uint16_t port = 0;
  std::vector<std::string> ips;
  std::size_t devices = 0;
};

}  // namespace lumenark::cast
