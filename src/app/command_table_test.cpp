#include "app/command_table.h"

#include <gtest/gtest.h>

#include <set>

#include "app/testing/command_harness.h"

namespace lumenark::app {
namespace {

TEST(CommandTable, SeventyTwoCommandsThirtyFourOnTheMainThread) {
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 72u);
  std::set<std::string_view> names;
  int main_thread = 0, tasks = 0, raw = 0, core_steps = 0;
  for (const auto& command : table) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    EXPECT_EQ(find_command(command.name), &command);
    main_thread += command.form == Form::kMain;
    tasks += command.form == Form::kTask;
    core_steps += command.core_steps;
    if (takes_raw_body(command)) {
      ++raw;
      EXPECT_FALSE(command.not_bytes_error.empty()) << command.name;
    }
    // Injected values come first; keys are camel case.
    bool payload_seen = false;
    for (const auto& p : command.params) {
      if (is_injected(p.kind)) {
        EXPECT_FALSE(payload_seen) << command.name;
        EXPECT_TRUE(p.key.empty());
      } else {
        payload_seen = true;
        EXPECT_EQ(p.key.find('_'), std::string_view::npos) << command.name;
      }
    }
  }
  EXPECT_EQ(main_thread, 34);
  EXPECT_EQ(tasks, 38);
  EXPECT_EQ(raw, 4);
  EXPECT_EQ(core_steps, 13);
}

TEST(CommandTable, RawBodyCommandsAndTheirRefusals) {
  EXPECT_EQ(find_command("audio_push")->not_bytes_error, "audio_push takes the samples as raw bytes");
  EXPECT_EQ(find_command("cast_put_media")->not_bytes_error, "Expected the picture's bytes");
  EXPECT_EQ(find_command("deck_import")->not_bytes_error, "Expected the file's bytes");
  EXPECT_EQ(find_command("deck_keep")->not_bytes_error, "Expected the file's bytes");
}

TEST(CommandTable, MatchesNamesExactly) {
  EXPECT_NE(find_command("search"), nullptr);
  for (const char* near : {"Search", "search ", " search", "searc", "search2", ""}) {
    EXPECT_EQ(find_command(near), nullptr) << near;
  }
}

TEST(CommandRegistry, RefusesBodiesThatDoNotFitTheTable) {
  CommandRegistry registry;
  EXPECT_TRUE(registry.add("cast_set_pin", [](std::shared_ptr<cast::CastServer>, std::string) {}).ok());
  Status twice = registry.add("cast_set_pin", [](std::shared_ptr<cast::CastServer>, std::string) {});
  EXPECT_EQ(twice.message(), "cast_set_pin has a body already");
  EXPECT_FALSE(registry.add("cast_set_pins", [] {}).ok());
  // Wrong kind (u32 for u64) and a missing injected state.
  Status wrong = registry.add("ndi_frame", [](std::string, std::uint32_t) { return Json(); });
  EXPECT_EQ(wrong.message(), "ndi_frame: the body takes (text, u32) but the command takes (text, u64)");
  EXPECT_FALSE(registry.add("cast_publish", [](std::string) {}).ok());
  EXPECT_TRUE(registry.add("ndi_frame", [](const std::string&, std::uint64_t) { return Json(); }).ok());
  EXPECT_EQ(registry.missing_bodies().size(), 70u);
}

// Every command without a registered body answers that it is not there yet, whatever its form.
TEST(CommandRegistry, UnregisteredCommandsAreNotAvailableYet) {
  testing::CommandHarness harness([](CommandRegistry& registry) {
    return registry.add("get_local_ip", [] { return Json::array(); });
  });
  ASSERT_TRUE(harness.registered().ok());
  EXPECT_EQ(harness.call("get_local_ip").json, Json::array());
  for (const auto& command : command_table()) {
    if (command.name == "get_local_ip") continue;
    auto answer = harness.call(std::string(command.name));
    EXPECT_EQ(answer.kind, shell::InvokeResponse::Kind::kError);
    EXPECT_EQ(answer.error, std::string(command.name) + " is not available yet");
  }
}

}  // namespace
}  // namespace lumenark::app
