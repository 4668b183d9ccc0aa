// What the cast benches share: the descriptor limit they need and the service started on loopback.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <memory>
#include <optional>

#include <benchmark/benchmark.h>
#include <boost/asio/ip/address.hpp>

#include "cast/cast_server.h"
#include "cast/testing/fake_app.h"

namespace lumenark::cast::bench {

// Held connections need twice their number in descriptors here (both ends live in this process).
inline void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

struct BenchServer {
  std::shared_ptr<CastServer> server;
  std::uint16_t port = 0;
};

// The service with `settings` (its route probe on loopback) started for `app`; none, with the
// benchmark skipped and the reason given, when it cannot start.
inline std::optional<BenchServer> start_bench_server(shell::App& app, CastSettings settings,
                                                     benchmark::State& state) {
  settings.route_probe = {boost::asio::ip::make_address("127.0.0.1"), 80};
  auto server = std::make_shared<CastServer>(settings);
  auto status = cast_start(app, *server);
  if (!status.ok()) {
    state.SkipWithError(status.message().c_str());
    return std::nullopt;
  }
  return BenchServer{std::move(server), status->port};
}

}  // namespace lumenark::cast::bench
