// Slow commands against the rest of the program: many deck imports whose conversions take seconds
// must leave the runtime's workers free, so the cast server and other task commands still answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/dispatch.h"
#include "cast/cast_commands.h"
#include "cast/cast_state.h"
#include "cast/testing/cast_clients.h"
#include "config/app_context.h"
#include "deck/converter.h"
#include "deck/deck_commands.h"
#include "deck/testing/deck_fixtures.h"
#include "shell/testing/test_backend.h"

namespace lumenark::app {
namespace {

using shell::InvokeResponse;
using Clock = std::chrono::steady_clock;

// A port the system just handed out, for the cast server's first try; cast_start answers the one
// it really took.
std::uint16_t ephemeral_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST(RuntimeLoad, SixteenImportsLeaveTheCastServerAndTaskCommandsAnswering) {
  deck::testing::TempDir data;
  // Each conversion holds until the test lets it end, so every answer below comes while all 16
  // imports are still converting: a worker held by an import would leave it unanswered.
  const auto began_mark = data.path() / "began";
  const auto release = data.path() / "release";
  auto soffice = deck::testing::write_script(
      data.path() / "soffice", ": > '" + began_mark.string() + "'; while [ ! -e '" + release.string() +
                                   "' ]; do sleep 0.05; done; printf '%%PDF-1.4' > \"$6/original.pdf\"");
  deck::set_converter_overrides_for_testing({soffice, std::nullopt});

  // The program's own pool sizes.
  shell::testing::TestShellOptions options;
  options.main_thread = shell::testing::MainThread::kCaller;
  options.workers = 8;
  options.blocking_workers = 16;
  auto shell = shell::testing::TestShell::create(options);
  shell::Paths paths = shell->paths();
  paths.roaming_data = (data.path() / "roaming").string();
  shell->set_paths(paths);
  auto registry = std::make_shared<CommandRegistry>();
  ASSERT_TRUE(deck::register_deck_commands(*registry).ok());
  ASSERT_TRUE(cast::register_cast_commands(*registry).ok());
  cast::CastSettings settings;
  settings.route_probe = {boost::asio::ip::make_address("127.0.0.1"), 80};
  settings.first_port = ephemeral_port();
  shell::Builder builder(shell->backend());
  builder.manage(std::make_shared<cast::CastServer>(settings));
  builder.invoke_handler(make_invoke_dispatch(registry));
  auto app = builder.build(std::make_shared<config::AppContext>()).value();

  InvokeResponse started = shell->call("cast_start", shell::Json::object());
  ASSERT_EQ(started.kind, InvokeResponse::Kind::kJson) << started.error;
  const auto port = started.json["port"].get<std::uint16_t>();

  std::vector<std::future<InvokeResponse>> imports;
  for (int i = 0; i < 16; ++i) {
    imports.push_back(shell->invoke_bytes("deck_import", shell::Bytes{'d', 'e', 'c', 'k'},
                                          {{"x-file-name", "Talk.odp"}, {"x-deck-id", "load-" + std::to_string(i)}}));
  }
  // The first conversion has begun; our soffice runs never overlap, so the others wait their turn.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(began_mark) && Clock::now() < deadline) {
    shell->pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(std::filesystem::exists(began_mark)) << "no import reached its conversion";

  for (int round = 0; round < 3; ++round) {
    cast::testing::HttpReply health = cast::testing::http_get(port, "/api/health");
    EXPECT_EQ(health.status, 200) << "/api/health went unanswered during the imports";

    auto apps = shell->invoke("deck_apps", shell::Json::object());
    while (apps.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready && Clock::now() < deadline) {
      shell->pump();
    }
    ASSERT_EQ(apps.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "deck_apps went unanswered during the imports";
    InvokeResponse answer = shell->wait(apps);
    EXPECT_EQ(answer.kind, InvokeResponse::Kind::kJson) << answer.error;
  }
  for (auto& import : imports) {
    EXPECT_NE(import.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "an import ended early";
  }
  std::ofstream(release).put('\n');

  int converted = 0;
  for (auto& import : imports) {
    InvokeResponse answer = shell->wait(import);
    if (answer.kind == InvokeResponse::Kind::kJson && answer.json["pdf"] == "slides.pdf") ++converted;
  }
  EXPECT_EQ(converted, 16);
  EXPECT_EQ(shell->call("cast_stop", shell::Json::object()).kind, InvokeResponse::Kind::kJson);
  deck::set_converter_overrides_for_testing({});
}

}  // namespace
}  // namespace lumenark::app
