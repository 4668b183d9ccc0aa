// The cast commands as the front end calls them, through the dispatcher and the test shell.
#include "cast/cast_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/dispatch.h"
#include "cast/testing/cast_clients.h"
#include "config/app_context.h"
#include "shell/testing/test_backend.h"

namespace lumenark::cast {
namespace {

using shell::InvokeResponse;
using shell::Json;

// Builds a fresh server, dispatcher and window for each test, so call() goes through argument
// decoding and the registered handler as a call from the window would.
class CastCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::testing::TestShellOptions options;
    options.main_thread = shell::testing::MainThread::kCaller;
    shell_ = shell::testing::TestShell::create(options);
    auto registry = std::make_shared<app::CommandRegistry>();
    ASSERT_TRUE(register_cast_commands(*registry).ok());
    CastSettings settings;
    settings.route_probe = {boost::asio::ip::make_address("127.0.0.1"), 80};
    settings.default_pin = "4921";
    shell::Builder builder(shell_->backend());
    builder.manage(std::make_shared<CastServer>(settings));
    builder.invoke_handler(app::make_invoke_dispatch(registry));
    auto context = std::make_shared<config::AppContext>();
    config::WindowSettings main;
    // Must match the label call() passes, as that names the calling window.
    main.label = "main";
    context->configuration.app.windows.push_back(main);
    app_ = builder.build(context).value();
  }
  // Also runs when an ASSERT ends a test early, so no server is left running. Stopping one that
  // never started answers null as well.
  void TearDown() override { call("cast_stop", Json::object()); }

  InvokeResponse call(const std::string& name, Json args) { return shell_->call(name, std::move(args), "main"); }

  std::shared_ptr<shell::testing::TestShell> shell_;
  // Declared after shell_ and so destroyed before it: the app was built on that shell's backend.
  std::unique_ptr<shell::App> app_;
};

// Takes one server from stopped to started and back; each step relies on the state left by the one
// before, so their order matters.
TEST_F(CastCommands, StartStatusPinPublishAndStop) {
  EXPECT_EQ(call("cast_status", Json::object()).json, nullptr);
  InvokeResponse started = call("cast_start", Json::object());
  ASSERT_EQ(started.kind, InvokeResponse::Kind::kJson) << started.error;
  // The first free port of the range: another program may hold 7777.
  const auto port = started.json["port"].get<std::uint16_t>();
  // kFirstPort is 7777 and kPortCount is 10, so the last port tried is 7777 + 10 - 1 = 7786.
  EXPECT_GE(port, 7777);
  EXPECT_LE(port, 7786);
  // Comparing the dumped text makes key order count: shell::Json keeps the order of insertion,
  // where a sorted object would begin with devices.
  EXPECT_EQ(started.json.dump(), R"({"port":)" + std::to_string(port) + R"(,"ips":[],"devices":0})");
  EXPECT_EQ(call("cast_status", Json::object()).json, started.json);

  // Three characters as sent but one after trimming, so it falls below the minimum of 2.
  InvokeResponse short_pin = call("cast_set_pin", {{"pin", " 4 "}});
  EXPECT_EQ(short_pin.kind, InvokeResponse::Kind::kError);
  EXPECT_EQ(short_pin.error, "The PIN needs at least 2 characters.");
  EXPECT_EQ(call("cast_set_pin", {{"pin", 42}}).kind, InvokeResponse::Kind::kError);  // not a text
  EXPECT_EQ(call("cast_set_pin", {{"pin", "77"}}).json, nullptr);
  // What is published reaches a viewer on the answered port.
  testing::WsClient viewer(port);
  ASSERT_TRUE(viewer.connected());
  // Waits up to 500 times 10 ms, about 5 s, for the viewer to be counted. Publishing sooner could
  // miss it, since a channel gives a message to nobody who subscribes afterwards.
  for (int i = 0; i < 500 && call("cast_status", Json::object()).json["devices"] != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(call("cast_status", Json::object()).json["devices"], 1);
  EXPECT_EQ(call("cast_publish", {{"message", "not json"}}).json, nullptr);
  EXPECT_EQ(call("cast_publish", {{"message", R"({"type":"UPDATE_STATE","state":1})"}}).json, nullptr);
  // This is the first message the viewer reads, so the text that was not JSON produced none. The
  // type has changed from UPDATE_STATE to LIVE_STATE on the way.
  EXPECT_EQ(viewer.read(), R"({"type":"LIVE_STATE","state":1})");

  EXPECT_EQ(call("cast_stop", Json::object()).json, nullptr);
  EXPECT_EQ(call("cast_status", Json::object()).json, nullptr);
  EXPECT_EQ(call("cast_stop", Json::object()).json, nullptr);
}

TEST_F(CastCommands, RelayAnswersCheckTheirInputEvenWhileStopped) {
  auto put_media = [&](shell::Headers headers) {
    // The body is sent as raw bytes, which leaves the headers to carry the id and type.
    auto answer = shell_->invoke_bytes("cast_put_media", {'x'}, std::move(headers));
    return shell_->wait(answer);
  };
  InvokeResponse no_id = put_media({{"x-media-type", "image/png"}});
  EXPECT_EQ(no_id.kind, InvokeResponse::Kind::kError);
  EXPECT_EQ(no_id.error, "Missing media id");
  EXPECT_EQ(put_media({{"x-media-id", "a"}, {"x-media-type", "image/png"}}).json, nullptr);
  // The id is looked at before the body.
  EXPECT_EQ(call("cast_put_media", {{"picture", "x"}}).error, "Missing media id");

  // No search is waiting for id 1, yet the answer is accepted and dropped without an error.
  EXPECT_EQ(call("cast_put_library", {{"id", 1}, {"results", "[]"}}).json, nullptr);
  // The handler takes a std::uint64_t, so -1 and 1.5 fail while the arguments are decoded and
  // answer_library_search is not reached.
  EXPECT_EQ(call("cast_put_library", {{"id", -1}, {"results", "[]"}}).kind, InvokeResponse::Kind::kError);
  EXPECT_EQ(call("cast_put_library", {{"id", 1.5}, {"results", "[]"}}).kind, InvokeResponse::Kind::kError);
}

}  // namespace
}  // namespace lumenark::cast
