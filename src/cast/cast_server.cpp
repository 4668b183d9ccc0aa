#include "cast/cast_server.h"

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/utf8.h"
#include "cast/cast_connection.h"
#include "cast/cast_log.h"
#include "cast/cast_protocol.h"
#include "cast/cast_routes.h"
#include "cast/companion_page.h"
#include "cast/viewer_work.h"
#include "config/app_context.h"
#include "shell/runtime.h"
#include "shell/shell.h"

namespace lumenark::cast {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One server run: its listener (used on its own strand) and the state its connections share.
struct ServerRun {
  tcp::acceptor acceptor;
  // Each connection's strand is made on the io_context itself: one made on the listener's strand
  // would run every connection's work through that one strand, accepts waiting behind all of it.
  asio::io_context::executor_type io;
  std::shared_ptr<CastShared> shared;
  std::weak_ptr<CastServer> owner;
};

// Connections taken from the backlog at each wake of the accept loop, before it yields.
constexpr int kAcceptsPerWake = 64;

// Accept failures that say nothing about the listener itself.
bool accept_error_is_transient(const boost::system::error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::connection_aborted || ec == errc::too_many_files_open ||
         ec == errc::too_many_files_open_in_system || ec == errc::no_buffer_space ||
         ec == errc::not_enough_memory || ec == errc::interrupted || ec == errc::protocol_error;
}

asio::awaitable<void> cast_server_task(std::shared_ptr<ServerRun> run) {
  boost::system::error_code ec;
  run->acceptor.non_blocking(true, ec);
  for (;;) {
    ec = {};
    tcp::socket socket = co_await run->acceptor.async_accept(asio::make_strand(run->io),
                                                             asio::redirect_error(asio::use_awaitable, ec));
    if (run->shared->stopped) co_return;
    // What else waits in the backlog is taken now, without a wake for each.
    for (int taken = 1; !ec; ++taken) {
      serve_cast_connection(std::move(socket), run->shared);
      if (taken == kAcceptsPerWake) break;
      socket = run->acceptor.accept(asio::make_strand(run->io), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        ec = {};
        break;
      }
    }
    if (!ec) continue;
    if (accept_error_is_transient(ec)) {
      asio::steady_timer pause(run->acceptor.get_executor(), std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (auto owner = run->owner.lock()) cast_server_task_ended(*owner, run->shared, ec.message());
    co_return;
  }
}

// The first listener of the ten ports that binds, or nothing.
std::optional<std::pair<tcp::acceptor, std::uint16_t>> bind_first_free_port(asio::io_context& io,
                                                                            std::uint16_t first_port) {
  for (int i = 0; i < protocol::kPortCount; ++i) {
    auto port = static_cast<std::uint16_t>(first_port + i);
    tcp::acceptor acceptor(asio::make_strand(io));
    boost::system::error_code ec;
    acceptor.open(tcp::v4(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::any(), port), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return std::make_pair(std::move(acceptor), port);
  }
  return std::nullopt;
}

CastStatus status_of(const RunningCast& running) {
  return CastStatus{running.port, {}, running.shared->connected.load()};
}

// The settings of a new run: the server's own, or those of the application context.
std::shared_ptr<const CastSettings> settings_for_run(shell::App& app, const CastServer& server) {
  if (server.settings) return server.settings;
  const config::AppContext& context = app.context();
  CastSettings settings;
  settings.default_pin = context.configuration.cast_default_pin;
  settings.version = context.configuration.product.version;
  settings.assets = bundle_asset_lookup(context.assets);
  // End-to-end tests keep even this route lookup on loopback.
  if (const char* probe = std::getenv("LUMENARK_CAST_ROUTE_PROBE")) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address_v4(probe, ec);
    if (!ec) settings.route_probe.address(address);
  }
  return std::make_shared<const CastSettings>(std::move(settings));
}

// A run holds up to `max_connections` sockets, `max_places_closing` more taken away and still
// closing, and one refused socket at a time (answered and closed on the spot); the process gets the
// descriptors for them and the rest of the program when the system lets it.
// Answers the connection cap that fits: fewer connections than the limits allow when the system
// will not give that many descriptors, so the spare ones stay the program's whatever arrives.
std::size_t make_room_for_connections(const CastLimits& limits) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return limits.max_connections;
  const rlim_t reserved = static_cast<rlim_t>(limits.max_places_closing + 1 + limits.spare_descriptors);
  const rlim_t wanted = static_cast<rlim_t>(limits.max_connections) + reserved;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return limits.max_connections;
  return limit.rlim_cur > reserved ? static_cast<std::size_t>(limit.rlim_cur - reserved) : 1;
}

}  // namespace

CastShared::CastShared(std::shared_ptr<const CastSettings> s)
    : settings(std::move(s)),
      pin_attempts(settings->pin_backoff_unit, 1024, settings->limits.pin_budget, [budget = settings->limits.pin_budget] {
        cast_log(LogLevel::kWarn, std::to_string(budget.free_misses) +
                                      " wrong remote PINs came in within the budget's window; from now on " +
                                      std::to_string(budget.tokens) + " PIN checks are answered per window");
      }),
      sermon_searches(std::make_shared<ViewerWork>(settings->limits.max_sermon_searches,
                                                   settings->limits.max_waiting_sermon_searches)) {}

Result<CastStatus> cast_start(shell::App& app, CastServer& server) {
  if (auto current = cast_status_value(server)) return *current;

  auto settings_ref = settings_for_run(app, server);
  const CastSettings& settings = *settings_ref;

  const std::size_t connection_cap = make_room_for_connections(settings.limits);
  auto bound = bind_first_free_port(app.runtime().io(), settings.first_port);
  if (!bound) return fail(std::string(protocol::kNoFreePort));
  auto& [acceptor, port] = *bound;

  std::string pin;
  {
    std::lock_guard lock(server.stored_pin_mutex);
    pin = server.stored_pin.value_or(settings.default_pin);
  }

  auto shared = std::make_shared<CastShared>(settings_ref);
  shared->admission.set_cap(connection_cap);
  if (connection_cap < settings.limits.max_connections) {
    cast_log(LogLevel::kWarn, "Wireless Cast takes " + std::to_string(connection_cap) +
                                  " connections at once: the system allows no more open files");
  }
  shared->app = &app;
  shared->pin = utf8::trim_white_space(pin);
  if (auto page = companion_page(settings.companion_address)) {
    shared->companion_page = std::move(page).value();
  } else {
    cast_log(LogLevel::kError, "Companion page unavailable: " + page.message());
  }

  auto run = std::make_shared<ServerRun>(
      ServerRun{std::move(acceptor), app.runtime().io().get_executor(), shared, server.weak_from_this()});
  auto shutdown = std::make_unique<ShutdownSignal>([run] {
    run->shared->stopped = true;
    asio::post(run->acceptor.get_executor(), [run] {
      boost::system::error_code ec;
      run->acceptor.close(ec);
      stop_cast_connections(*run->shared);
    });
  });
  asio::co_spawn(run->acceptor.get_executor(), cast_server_task(run), asio::detached);

  CastStatus status{port, cast_local_ips(settings.route_probe), shared->connected.load()};
  std::optional<RunningCast> replaced;
  {
    std::lock_guard lock(server.running_mutex);
    replaced = std::exchange(server.running, RunningCast{shared, std::move(shutdown), port});
  }
  replaced.reset();  // its shutdown signal stops the server it held
  cast_log(LogLevel::kInfo, "Wireless Cast listening on port " + std::to_string(port));
  return status;
}

std::optional<CastStatus> cast_status_value(CastServer& server) {
  std::optional<CastStatus> status;
  std::shared_ptr<const CastSettings> settings;
  {
    std::lock_guard lock(server.running_mutex);
    if (server.running) {
      status = status_of(*server.running);
      settings = server.running->shared->settings;
    }
  }
  if (status) status->ips = cast_local_ips(settings->route_probe);
  return status;
}

void stop_cast_server(CastServer& server) {
  std::optional<RunningCast> stopped;
  {
    std::lock_guard lock(server.running_mutex);
    stopped = std::exchange(server.running, std::nullopt);
    if (stopped) stopped->shutdown->send();
  }
}

Status set_cast_pin(CastServer& server, std::string_view pin) {
  std::string trimmed = utf8::trim_white_space(pin);
  if (utf8::count_code_points(trimmed) < 2) return fail(std::string(protocol::kPinTooShort));
  {
    std::lock_guard lock(server.running_mutex);
    if (server.running) {
      std::lock_guard pin_lock(server.running->shared->pin_mutex);
      server.running->shared->pin = trimmed;
    }
  }
  std::lock_guard lock(server.stored_pin_mutex);
  server.stored_pin = std::move(trimmed);
  return ok_status();
}

nlohmann::ordered_json cast_status_json(const CastStatus& status) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value[std::string(protocol::kPort)] = status.port;
  value[std::string(protocol::kIps)] = status.ips;
  value[std::string(protocol::kDevices)] = status.devices;
  return value;
}

std::string cast_status_text(const CastStatus& status) { return cast_status_json(status).dump(); }

void cast_server_task_ended(CastServer& server, const std::shared_ptr<CastShared>& run, std::string_view why) {
  cast_log(LogLevel::kError, "Wireless Cast stopped accepting connections: " + std::string(why));
  std::optional<RunningCast> ended;
  {
    std::lock_guard lock(server.running_mutex);
    if (server.running && server.running->shared == run) ended = std::exchange(server.running, std::nullopt);
  }
}

}  // namespace lumenark::cast
