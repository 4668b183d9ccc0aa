/*
 * Pins the command table against a second, hand-written copy of its rows, then checks its totals,
 * its name lookup and what the registry accepts. Rows are compared by name, not by position, so
 * reordering the table passes while a changed key, kind, form or owner fails. The last test sends
 * calls through a CommandHarness to see the answer for commands with no body. Adding a command
 * means a new row here and new numbers in the counts.
 */
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/testing/command_harness.h"

namespace lumenark::app {
namespace {

// Every row as the front end relies on it: name, where it runs, its owner, its parameters in order
// (injected values, then keys with their kinds), whether the command layer runs its steps itself, and
// a raw-body command's refusal of JSON.
struct Row {
  const char* name;
  Form form;
  Owner owner;
  // Written as one string in the form params_of() gives, so a mismatch prints both lists in full.
  const char* params;
  bool core_steps;
  // Left empty for a command that takes no raw body; the loop below reads an empty text as exactly
  // that.
  const char* not_bytes = "";
};

// Joins the parameters with commas in the table's order, leaving out the key where it is empty.
// cast_put_media gives "CastServer, request", and ndi_frame gives "name: text, seen: u64".
std::string params_of(const CommandEntry& command) {
  std::string out;
  for (const auto& p : command.params) {
    if (!out.empty()) out += ", ";
    out += p.key.empty() ? std::string(kind_name(p.kind)) : std::string(p.key) + ": " + std::string(kind_name(p.kind));
  }
  return out;
}

// Works in both directions: the sizes must be equal and each expected name must be found. As the
// next test checks that names are unique, an extra command cannot hide in the table.
TEST(CommandTable, EveryRowIsTheFrontEndsCommand) {
  constexpr Form M = Form::kMain;
  constexpr Form T = Form::kTask;
  using O = Owner;
  const std::vector<Row> rows = {
      {"audio_monitor_outputs", T, O::kAudio, "", false},
      {"audio_monitor_start", T, O::kAudio, "deviceId: optional text, volume: optional f32", false},
      {"audio_monitor_status", T, O::kAudio, "", false},
      {"audio_monitor_stop", T, O::kAudio, "", false},
      {"audio_monitor_volume", T, O::kAudio, "volume: f32", false},
      {"audio_push", M, O::kAudio, "request", false, "audio_push takes the samples as raw bytes"},
      {"close_output_window", T, O::kCore, "application handle, label: text", false},
      {"close_projector_window", T, O::kCore, "application handle", false},
      {"get_available_monitors", M, O::kCore, "application handle", true},
      {"get_local_ip", M, O::kCore, "", true},
      {"get_system_info", M, O::kCore, "", true},
      {"is_projector_open", M, O::kCore, "application handle", true},
      {"open_output_window", T, O::kCore,
       "application handle, label: text, monitorIndex: optional u64, floating: optional bool", false},
      {"open_outputs", M, O::kCore, "application handle", false},
      {"output_fills_display", M, O::kCore, "calling window", true},
      {"output_fullscreen_toggle", M, O::kCore, "application handle, calling window", true},
      {"set_titlebar_shown", M, O::kCore, "application handle, label: text, shown: bool", false},
      {"system_memory_gb", M, O::kCore, "", true},

      {"ndi_start", M, O::kProgramOutput, "application handle, label: text, name: text", true},
      {"ndi_status", M, O::kProgramOutput, "", false},
      {"ndi_stop", M, O::kProgramOutput, "", true},
      {"output_held", M, O::kProgramOutput, "label: text", false},
      {"program_feed", T, O::kProgramOutput, "application handle, label: text, on: bool", false},
      {"program_status", T, O::kProgramOutput, "", false},
      {"record_default_folder", M, O::kProgramOutput, "application handle", false},
      {"record_dismiss_unfinished", M, O::kProgramOutput, "application handle", true},
      {"record_reveal", M, O::kProgramOutput, "path: text", false},
      {"record_start", M, O::kProgramOutput,
       "application handle, label: text, folder: text, name: text, bitrateKbps: u32", false},
      {"record_status", M, O::kProgramOutput, "", false},
      {"record_stop", M, O::kProgramOutput, "", false},
      {"record_unfinished", M, O::kProgramOutput, "application handle", true},
      {"rtmp_start", M, O::kProgramOutput, "application handle, label: text, url: text, key: text, bitrateKbps: u32",
       false},
      {"rtmp_status", M, O::kProgramOutput, "", false},
      {"rtmp_stop", M, O::kProgramOutput, "", false},

      {"camera_access", T, O::kLiveSources, "ask: bool", false},
      {"camera_frame", T, O::kLiveSources, "id: text, hint: text, seen: u64", false},
      {"camera_sources", T, O::kLiveSources, "", false},
      {"ndi_audio", T, O::kLiveSources, "name: text", false},
      {"ndi_frame", T, O::kLiveSources, "name: text, seen: u64", false},
      {"ndi_ptz", T, O::kLiveSources, "name: text, order: record", false},
      {"ndi_ptz_status", T, O::kLiveSources, "name: text", false},
      {"ndi_sources", T, O::kLiveSources, "", false},
      {"screen_access", T, O::kLiveSources, "ask: bool", false},
      {"screen_frame", T, O::kLiveSources, "application handle, source: text, hint: text, seen: u64", false},
      {"screen_sources", T, O::kLiveSources, "application handle", false},
      {"visca_move", T, O::kLiveSources, "target: record, order: record", false},
      {"visca_status", T, O::kLiveSources, "target: record", false},

      {"cast_publish", M, O::kCast, "CastServer, message: text", false},
      {"cast_put_library", M, O::kCast, "CastServer, id: u64, results: text", true},
      {"cast_put_media", M, O::kCast, "CastServer, request", false, "Expected the picture's bytes"},
      {"cast_set_pin", M, O::kCast, "CastServer, pin: text", false},
      {"cast_start", T, O::kCast, "application handle, CastServer", false},
      {"cast_status", M, O::kCast, "CastServer", false},
      {"cast_stop", M, O::kCast, "CastServer", false},

      {"browser_do", T, O::kContentImport, "application handle, action: text", false},
      {"browser_focus_console", T, O::kContentImport, "application handle", false},
      {"browser_go", T, O::kContentImport, "application handle, url: text", false},
      {"browser_open_outside", T, O::kContentImport, "application handle, url: text", false},
      {"browser_read_download", T, O::kContentImport, "path: text", false},
      {"browser_send_selection", T, O::kContentImport, "application handle", false},
      {"browser_state", T, O::kContentImport, "application handle", false},
      {"browser_title_button", T, O::kContentImport, "application handle, tip: text", false},
      {"deck_apps", T, O::kContentImport, "", false},
      {"deck_delete", T, O::kContentImport, "application handle, deckId: text", false},
      {"deck_import", T, O::kContentImport, "application handle, request", false, "Expected the file's bytes"},
      {"deck_keep", T, O::kContentImport, "application handle, request", false, "Expected the file's bytes"},
      {"deck_read", T, O::kContentImport, "application handle, deckId: text, name: text", false},
      {"open_browser_window", T, O::kContentImport, "application handle, url: optional text, labels: record", false},

      {"clear_index", M, O::kLibrarySearch, "application handle, AppState", true},
      {"get_sermon_content", M, O::kLibrarySearch, "application handle, id: text", false},
      {"init_index", M, O::kLibrarySearch, "application handle, AppState", false},
      {"search", M, O::kLibrarySearch,
       "AppState, query: text, mode: text, searchType: optional text, sermonId: optional text", false},
  };
  ASSERT_EQ(rows.size(), 72u);
  EXPECT_EQ(command_table().size(), rows.size());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CommandEntry* command = find_command(row.name);
    // Stops the test on a missing name, because the lines below read through the pointer.
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->form, row.form);
    // Compared as names so that a failure prints "cast" rather than an enumerator's number.
    EXPECT_EQ(owner_name(command->owner), owner_name(row.owner));
    EXPECT_EQ(params_of(*command), row.params);
    EXPECT_EQ(command->core_steps, row.core_steps);
    // Ties the two marks of a raw body together: a request parameter must come with a refusal
    // text, and neither may appear alone.
    EXPECT_EQ(takes_raw_body(*command), *row.not_bytes != '\0');
    EXPECT_EQ(command->not_bytes_error, row.not_bytes);
  }
}

// Walks the table itself, so it also catches what the comparison by name does not show directly,
// such as a repeated name or a row with no form.
TEST(CommandTable, SeventyTwoCommandsThirtyFourOnTheMainThread) {
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 72u);
  std::set<std::string_view> names;
  int main_thread = 0, tasks = 0, raw = 0, core_steps = 0;
  for (const auto& command : table) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    // Wants the same address, not just an equal entry: the index must point into the table. For a
    // repeated name the index keeps the first, so the later row would fail here too.
    EXPECT_EQ(find_command(command.name), &command);
    // A bool adds 1 or 0. A row left at kNone would be counted in neither sum.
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
        // Once a payload key has been seen, no injected kind may follow. {app(), text("label")}
        // passes; the reverse would fail at its second parameter.
        EXPECT_FALSE(payload_seen) << command.name;
        EXPECT_TRUE(p.key.empty());
      } else {
        payload_seen = true;
        // An underscore is taken as the sign of another naming style: "deckId" passes, "deck_id"
        // would not.
        EXPECT_EQ(p.key.find('_'), std::string_view::npos) << command.name;
      }
    }
  }
  // 34 and 38 add up to 72, so no row lacks a form.
  EXPECT_EQ(main_thread, 34);
  EXPECT_EQ(tasks, 38);
  EXPECT_EQ(raw, 4);
  EXPECT_EQ(core_steps, 13);
}

// Spells the texts out instead of using the header's constants, so that a change to a constant is
// noticed.
TEST(CommandTable, RawBodyCommandsAndTheirRefusals) {
  EXPECT_EQ(find_command("audio_push")->not_bytes_error, "audio_push takes the samples as raw bytes");
  EXPECT_EQ(find_command("cast_put_media")->not_bytes_error, "Expected the picture's bytes");
  EXPECT_EQ(find_command("deck_import")->not_bytes_error, "Expected the file's bytes");
  EXPECT_EQ(find_command("deck_keep")->not_bytes_error, "Expected the file's bytes");
}

TEST(CommandTable, MatchesNamesExactly) {
  EXPECT_NE(find_command("search"), nullptr);
  // Near misses: different case, a space at either end, one letter short, one character too long,
  // and the empty name.
  for (const char* near : {"Search", "search ", " search", "searc", "search2", ""}) {
    EXPECT_EQ(find_command(near), nullptr) << near;
  }
}

// One registry serves the whole test, so the steps depend on each other and a refusal must leave
// it as it was.
TEST(CommandRegistry, RefusesBodiesThatDoNotFitTheTable) {
  CommandRegistry registry;
  EXPECT_TRUE(registry.add("cast_set_pin", [](std::shared_ptr<cast::CastServer>, std::string) {}).ok());
  // Has the right parameters, so only the earlier registration can be the reason for the refusal.
  Status twice = registry.add("cast_set_pin", [](std::shared_ptr<cast::CastServer>, std::string) {});
  EXPECT_EQ(twice.message(), "cast_set_pin has a body already");
  // The name is looked up first, so this fails before the body's parameters matter.
  EXPECT_FALSE(registry.add("cast_set_pins", [] {}).ok());
  // Wrong kind (u32 for u64) and a missing injected state.
  Status wrong = registry.add("ndi_frame", [](std::string, std::uint32_t) { return Json(); });
  // The message lists the kinds in order, the body's first, so the one that differs can be read
  // off.
  EXPECT_EQ(wrong.message(), "ndi_frame: the body takes (text, u32) but the command takes (text, u64)");
  EXPECT_FALSE(registry.add("cast_publish", [](std::string) {}).ok());
  // The refused attempt above left no body behind, so this one is accepted. A const reference fits
  // a text parameter as well as a value does.
  EXPECT_TRUE(registry.add("ndi_frame", [](const std::string&, std::uint64_t) { return Json(); }).ok());
  // 72 commands less cast_set_pin and ndi_frame, the two with an accepted body.
  EXPECT_EQ(registry.missing_bodies().size(), 70u);
}

// Every command without a registered body answers that it is not there yet, whatever its form.
TEST(CommandRegistry, UnregisteredCommandsAreNotAvailableYet) {
  // One real body shows that calls do reach registered code, so the errors below come from the
  // missing bodies and not from a harness that fails whatever it is asked.
  testing::CommandHarness harness([](CommandRegistry& registry) {
    return registry.add("get_local_ip", [] { return Json::array(); });
  });
  ASSERT_TRUE(harness.registered().ok());
  EXPECT_EQ(harness.call("get_local_ip").json, Json::array());
  for (const auto& command : command_table()) {
    if (command.name == "get_local_ip") continue;
    // Called by name alone, with no arguments. ndi_frame has two required keys, yet the answer
    // does not mention a missing key, because the invoker for an absent body does not read the
    // call.
    auto answer = harness.call(std::string(command.name));
    EXPECT_EQ(answer.kind, shell::InvokeResponse::Kind::kError);
    EXPECT_EQ(answer.error, std::string(command.name) + " is not available yet");
  }
}

}  // namespace
}  // namespace lumenark::app
