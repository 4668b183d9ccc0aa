/*
 * Runs the audio commands through a test shell, from the call to the JSON answer, on a fake output
 * library with one default device. SetUp installs that library, registers the commands and hands
 * the table to the app as its invoke handler. The tests then look at what a caller receives: null
 * for commands without a result, objects or arrays for queries, and plain text for errors.
 */
#include "monitor/monitor_commands.h"

#include <cstring>

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "audio/audio_bus.h"
#include "config/app_context.h"
#include "monitor/monitor.h"
#include "monitor/testing/fake_output.h"
#include "shell/testing/test_backend.h"

namespace lumenark::monitor {
namespace {

using shell::InvokeResponse;
using shell::Json;

class AudioCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    library = testing::install_fake_library();
    library->set_default(library->add_device("desk", "Desk"));
    auto registry = std::make_shared<app::CommandRegistry>();
    ASSERT_TRUE(register_audio_commands(*registry).ok());
    shell_ = shell::testing::TestShell::create({.main_thread = shell::testing::MainThread::kCaller});
    shell::Builder builder(shell_->backend());
    builder.invoke_handler(app::make_invoke_dispatch(registry));
    app_ = builder.build(std::make_shared<config::AppContext>()).value();
  }
  // The monitor slot belongs to the process, not the fixture, so a monitor left running would
  // carry over into the next test.
  void TearDown() override { stop_audio_monitor(); }

  std::shared_ptr<testing::FakeLibrary> library;
  std::shared_ptr<shell::testing::TestShell> shell_;
  std::unique_ptr<shell::App> app_;
};

TEST_F(AudioCommands, PushTakesRawSamplesOnly) {
  // Created before the push so that the pushed frame counts as new to this reader.
  audio::AudioConsumer reader = audio::audio_consumer_new();
  std::vector<float> samples{0.25f, -0.5f};
  // Two floats of 4 bytes make one stereo frame, which is why a single frame is taken below.
  shell::Bytes body(8);
  std::memcpy(body.data(), samples.data(), 8);
  auto pushed = shell_->invoke_bytes("audio_push", body, {{"x-ignored", "yes"}});
  InvokeResponse answer = shell_->wait(pushed);
  ASSERT_EQ(answer.kind, InvokeResponse::Kind::kJson);
  EXPECT_TRUE(answer.json.is_null());
  EXPECT_EQ(audio::audio_consumer_take(reader, 1), samples);

  // The same command with a JSON payload must be refused.
  answer = shell_->call("audio_push", Json::object());
  ASSERT_EQ(answer.kind, InvokeResponse::Kind::kError);
  EXPECT_EQ(answer.error, "audio_push takes the samples as raw bytes");
}

TEST_F(AudioCommands, MonitorRoundTrip) {
  InvokeResponse answer = shell_->call("audio_monitor_outputs");
  EXPECT_EQ(answer.json, Json::parse(R"([{"id":"fake:desk","name":"Desk","isDefault":true}])"));

  // An integer volume is a float like any other.
  answer = shell_->call("audio_monitor_start", {{"deviceId", ""}, {"volume", 1}});
  ASSERT_EQ(answer.kind, InvokeResponse::Kind::kJson) << answer.error;
  EXPECT_EQ(answer.json["running"], true);
  EXPECT_EQ(answer.json["deviceId"], "fake:desk");
  EXPECT_EQ(answer.json["volume"], 1.0);
  // Every key of MonitorStatus::to_json is there, including error, which is null when there is no
  // text.
  EXPECT_EQ(answer.json.size(), 11u);

  EXPECT_TRUE(shell_->call("audio_monitor_volume", {{"volume", 0.3}}).json.is_null());
  // Holds because float_for_json goes through the decimal text 0.3; widening 0.3f directly would
  // give a slightly larger double.
  EXPECT_EQ(shell_->call("audio_monitor_status").json["volume"], 0.3);
  EXPECT_EQ(shell_->call("audio_monitor_volume", Json::object()).error,
            "command audio_monitor_volume missing required key volume");

  EXPECT_TRUE(shell_->call("audio_monitor_stop").json.is_null());
  EXPECT_EQ(shell_->call("audio_monitor_status").json["running"], false);
  // The thread's failure text comes through the command unchanged.
  EXPECT_EQ(shell_->call("audio_monitor_start", {{"deviceId", "fake:gone"}}).error, "missing");
}

// A device name from the system need not be UTF-8; the list still answers, with the bad bytes replaced.
TEST_F(AudioCommands, OutputsWithANameThatIsNotUtf8) {
  // Byte E9 opens a three-byte UTF-8 sequence, but a space follows, so the sequence is broken.
  library->add_device("latin", "Caf\xE9 USB");
  InvokeResponse answer = shell_->call("audio_monitor_outputs");
  ASSERT_EQ(answer.kind, InvokeResponse::Kind::kJson) << answer.error;
  ASSERT_EQ(answer.json.size(), 2u);
  EXPECT_EQ(answer.json[1]["id"], "fake:latin");
  // EF BF BD is U+FFFD, the replacement character, standing in for the one bad byte.
  EXPECT_EQ(answer.json[1]["name"], "Caf\xEF\xBF\xBD USB");
}

}  // namespace
}  // namespace lumenark::monitor
