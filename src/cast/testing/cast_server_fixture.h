// A cast server for tests against real clients on loopback: run on a block of free ports of its own
// with the test PIN "2468" and a 1 ms PIN back-off unit, stopped after each test. Test thread only.
#pragma once

#include <utility>  // before Asio

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "cast/cast_server.h"
#include "cast/testing/cast_clients.h"
#include "cast/testing/fake_app.h"

namespace lumenark::cast::testing {

// Polls `condition` every 10 ms until it holds or `limit` has passed; answers its last value.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// A JSON POST head declaring `content_length` bytes, followed by as much of the body as is given.
inline std::string post(const std::string& target, const std::string& body, std::size_t content_length) {
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\nUser-Agent: " + kConnectAgent +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(content_length) + "\r\n\r\n" + body;
}

class CastServerFixture : public ::testing::Test {
 protected:
  static CastSettings settings() {
    CastSettings s;
    s.route_probe = {boost::asio::ip::make_address("127.0.0.1"), 80};
    s.default_pin = "2468";
    s.pin_backoff_unit = std::chrono::milliseconds(1);
    return s;
  }

  void TearDown() override {
    if (server) stop_cast_server(*server);
  }

  // Starts the service with `s` on the fixture's ports; answers its port, 0 (and a failure) when it
  // did not start.
  std::uint16_t start(CastSettings s) {
    EXPECT_TRUE(ports.found()) << "no ten free ports in a row between 20000 and 32000 on this machine";
    s.first_port = ports.first();
    ports.release_all();
    server = std::make_shared<CastServer>(std::move(s));
    auto status = cast_start(app, *server);
    EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.message());
    if (!status.ok()) return 0;
    shared = server->running->shared;
    return status->port;
  }

  std::size_t open_connections() { return shared->admission.open(); }

  PortBlock ports;
  FakeApp app;
  std::shared_ptr<CastServer> server;
  std::shared_ptr<CastShared> shared;
};

}  // namespace lumenark::cast::testing
