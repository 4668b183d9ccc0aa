// The cast service's state: the managed `CastServer` the shell holds for the whole process, the
// `RunningCast` that exists while a server runs, and the `CastShared` state every route handler and
// viewer session of one server run holds. Lock order: `CastServer.running` first, then at most one
// mutex of `CastShared` or of one of its parts; `CastServer.stored_pin` is always taken alone. No
// network I/O and no event emission happens under any of these locks.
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
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "cast/address_budget.h"
#include "cast/cast_channel.h"
#include "cast/cast_protocol.h"
#include "cast/connection_admission.h"
#include "cast/pin_attempts.h"
#include "cast/refusal_log.h"
#include "cast/relay_stores.h"
#include "cast/unsent_bytes.h"
#include "cast/viewer_work.h"
#include "cast/waiter.h"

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
  // Of those, from one peer address: a screen needs one, a device with a few tabs open a few more,
  // and 64 addresses at their share are needed to fill the run.
  std::size_t max_sessions_per_address = 16;
  // At the connection cap a newcomer of an address holding fewer takes the place of one of the
  // address holding the most. Up to this many taken away may still hold their places over the cap
  // while they close; no more are taken away meanwhile. With the cap and `spare_descriptors` this
  // bounds the descriptors the service can take, whatever arrives: a refused connection is answered
  // 503 and closed on the spot.
  std::size_t max_places_closing = 64;
  // The same at the session cap: a session given up for a newcomer keeps its place while it gets
  // its close grace, up to this many, so a crowd of newcomers cannot push the sessions held (and
  // the live state they are sent) far past the cap while they close.
  std::size_t max_sessions_closing = 64;
  // Request bodies being received at once, all connections together (each counted at its
  // Content-Length, a chunked one at the largest body allowed).
  std::size_t body_budget_bytes = 64u << 20;
  // An eighth of that for one address, so one device (or one attacker) never holds all of it and a
  // phone's PIN POST still finds room.
  std::size_t body_budget_per_address_bytes = 8u << 20;
  // A body gets this long to get going; from then on it must average this many bytes a second or
  // it is cut. A phone on a weak network still sends far more; a body trickled to hold its share
  // loses it.
  std::chrono::steady_clock::duration body_grace = std::chrono::seconds(5);
  std::size_t body_min_bytes_per_second = 1024;
  // A request head larger than this is answered 431: a real one is well under 2 KiB.
  std::size_t max_head_bytes = 8 * 1024;
  // A request head must be complete this long after its first byte, so half-sent heads cannot hold
  // places; a keep-alive connection with no request for this long is closed. Both far above what a
  // phone needs, far below how long a place may be held for nothing.
  std::chrono::steady_clock::duration head_time = std::chrono::seconds(10);
  std::chrono::steady_clock::duration keep_alive_idle = std::chrono::seconds(30);
  // Bytes held by answers not yet handed to the network, all connections together. Media items and
  // the live state are shared buffers written without a copy, so this counts each once; 256 MiB is
  // ten of the largest items (25 MiB) besides the small answers. Every answer counts, whatever its
  // size; one that does not fit waits for room, and its connection reads no further request
  // meanwhile (for at most the idle limit, then it is closed): slow readers pipelining requests
  // hold no more than this, and whoever reads gets every answer. One address holds at most an
  // eighth, so the others still find room.
  std::size_t unsent_budget_bytes = 256u << 20;
  std::size_t unsent_budget_per_address_bytes = 32u << 20;
  // Once answers of at least this much were written and all have been sent (or their connections
  // closed), the heap's free memory is given back to the system (on the blocking pool): a burst
  // does not leave the process that much larger.
  std::size_t trim_after_bytes = 32u << 20;
  // An answer whose client takes no byte of it for this long is closed (and its bytes let go).
  std::chrono::steady_clock::duration stalled_answer = std::chrono::seconds(30);
  // A run of refusals (or failed searches) of one kind is logged when it begins and once this long
  // has passed without one of its kind: a flood that comes and goes writes two lines, not two a
  // burst, and the log keeps what came before it (the PIN budget's warning among them).
  std::chrono::steady_clock::duration refusal_run_quiet = std::chrono::seconds(10);
  // Descriptors kept for the rest of the program (its files, watchers, devices, the console).
  std::size_t spare_descriptors = 1024;
  // A sound listener is closed once its sound could not be sent for this long: it is that far behind
  // the room, and what it holds is the program's. One address takes at most 2 of the 8 places, so a
  // single device cannot turn every other screen away.
  std::chrono::steady_clock::duration sound_unsent_limit = std::chrono::seconds(2);
  std::size_t sound_places_per_address = 2;
  // A session that sent nothing for this long is pinged; one that then answers nothing for as long
  // again is closed.
  std::chrono::steady_clock::duration ping_after = std::chrono::seconds(60);
  // A session whose viewer sent its close frame is closed this long after, whatever the viewer does.
  std::chrono::steady_clock::duration close_after_close_frame = std::chrono::seconds(5);
  // The longest a PIN check waits out its back-off; a longer wait is refused at once.
  std::chrono::steady_clock::duration pin_wait_limit = std::chrono::seconds(30);
  PinBudget pin_budget;
  // Live-picture lookups running at once. Each holds a thread of the blocking pool (16 threads) for
  // up to 1.5 s, so half of the pool stays free for the console's own blocking commands.
  std::size_t max_frame_lookups = 8;
  // Live-picture requests waiting for a lookup place; one more is answered 503 at once, and so is one
  // that waited this long.
  std::size_t max_waiting_frame_requests = 256;
  std::chrono::steady_clock::duration frame_request_wait = std::chrono::seconds(5);
  // Viewer sermon searches running at once. They have a cap of their own on the blocking pool, not a
  // pool of their own: with the live-picture lookups at most 10 of its 16 threads hold viewer work,
  // so the console's own blocking commands always find a free thread.
  std::size_t max_sermon_searches = 2;
  // Searches waiting for a place, holding no thread; one more is answered 503 at once, and so is one
  // that waited this long.
  std::size_t max_waiting_sermon_searches = 32;
  std::chrono::steady_clock::duration sermon_search_wait = std::chrono::seconds(5);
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
  // How long a viewer waits for the console to hand over a media item or a library answer.
  std::chrono::steady_clock::duration media_wait = std::chrono::seconds(8);
  std::chrono::steady_clock::duration library_wait = std::chrono::seconds(5);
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
  // The run gave its place to a newcomer: the connection closes whatever it is doing, and a viewer
  // session given up for another closes with "try again later" (1013). Any thread; does not wait.
  virtual void evict() = 0;
  virtual void evict_session() = 0;
};

// The state of one running server, shared by the router, every handler and every viewer session.
struct CastShared {
  shell::App* app = nullptr;  // emits events to `main`; lives for the whole process
  std::shared_ptr<const CastSettings> settings;
  std::shared_ptr<CastChannel> tx = CastChannel::make(protocol::kChannelCapacity);

  std::mutex state_mutex;
  // guarded by state_mutex; the last live state, compact JSON, shared with the answers that write it
  std::shared_ptr<const std::string> state;

  std::mutex pin_mutex;
  std::string pin;  // guarded by pin_mutex; trimmed

  std::atomic<std::size_t> connected{0};   // open /ws sessions
  std::atomic<std::uint64_t> sessions{0};  // /ws session counter; the first session is 1

  PinAttempts pin_attempts;

  // What the run holds against its limits. The connection cap is limits.max_connections, or fewer
  // where the descriptor limit has no room for that many.
  ConnectionAdmission admission{settings->limits.max_connections};
  ConnectionAdmission session_admission{settings->limits.max_sessions};  // /ws, upgraded or being upgraded
  std::atomic<std::size_t> body_bytes{0};                         // reserved by bodies being read
  AddressBudget bodies{body_bytes};                               // body_bytes by peer address
  // bytes of answers being written
  UnsentBytes unsent{settings->limits.unsent_budget_bytes, settings->limits.unsent_budget_per_address_bytes};
  // Two log lines per run of refusals of each kind, and of failed viewer searches; a run's last
  // line comes from the runtime's timers once it has been quiet for its time.
  RefusalLog::Timers refusal_timers() {
    return [this] { return app_timers(app); };
  }
  RefusalLog refused_connections{"connections", settings->limits.refusal_run_quiet, refusal_timers()};
  RefusalLog refused_address_connections{"connections from one address", settings->limits.refusal_run_quiet,
                                         refusal_timers()};
  RefusalLog refused_sessions{"viewer sessions", settings->limits.refusal_run_quiet, refusal_timers()};
  RefusalLog refused_address_sessions{"viewer sessions from one address", settings->limits.refusal_run_quiet,
                                      refusal_timers()};
  RefusalLog refused_listeners{"sound listeners", settings->limits.refusal_run_quiet, refusal_timers()};
  RefusalLog refused_address_listeners{"sound listeners from one address", settings->limits.refusal_run_quiet,
                                       refusal_timers()};
  RefusalLog refused_searches{"viewer sermon searches", settings->limits.refusal_run_quiet, refusal_timers()};
  RefusalLog failed_searches{
      RefusalLog::Lines{[](const std::string& why) {
                          return "Sermon search failed: " + why + "; further failures are counted, not logged";
                        },
                        [](std::size_t count) {
                          return "Sermon search works again after " + std::to_string(count) + " failed viewer searches";
                        }},
      settings->limits.refusal_run_quiet, refusal_timers()};

  // Every open connection, so that stopping the server also ends the upgraded viewer sessions.
  std::mutex connections_mutex;
  std::map<std::uint64_t, std::weak_ptr<CastConnection>> connections;  // guarded by connections_mutex
  std::uint64_t connection_seq = 0;                                      // guarded by connections_mutex
  std::atomic<bool> stopped{false};  // set once, when the server is told to stop

  // Media relay: the items the console handed over, and the requests waiting for missing ones.
  MediaStore media;
  // Library relay: searches waiting for the console's answer, by search id.
  LibraryWaiters library;

  // Every string value of the last state the console published (guarded by state_mutex); a live
  // picture is given out only for a reference among them. None before the console's first state.
  std::optional<std::unordered_set<std::string>> live_refs;

  // Live-picture lookups on the blocking pool, and the requests queued for a place.
  ViewerWork frame_lookups{settings->limits.max_frame_lookups, settings->limits.max_waiting_frame_requests};

  std::atomic<std::size_t> sound_listeners{0};  // /live/sound sockets, at most kMaxSoundListeners
  AddressBudget sound_places{sound_listeners};   // sound_listeners by peer address

  // Places of the viewers' sermon searches on the blocking pool.
  std::shared_ptr<ViewerWork> sermon_searches;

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
