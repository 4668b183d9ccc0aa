// The program's 72 commands: for each its name, its ordered parameters (injected values first, then
// the payload's keys with their kinds), whether it runs on the main thread or as a task, and the module
// that owns its body. The table only lists; bodies live with their owners.
//
// How an owner plugs in its bodies (no edit of this file or command_table.cpp):
//   1. In its own module, write one registration function, e.g. in src/cast/cast_commands.cpp:
//        Status register_cast_commands(app::CommandRegistry& registry) {
//          LUMENARK_RETURN_IF_ERROR(registry.add("cast_set_pin",
//              [](std::shared_ptr<cast::CastServer> state, std::string pin) -> Status {
//                return set_cast_pin(*state, pin);
//              }));
//          ...
//          return ok_status();
//        }
//   2. Add one line calling it to register_owner_commands() in src/app/startup_owners.cpp and link the
//      module's library into lumenark_app_owners in src/app/CMakeLists.txt.
// A body's parameters are the command's parameters in the table's order, as C++ types:
//   application handle  shell::App&            calling window  shell::WindowPtr
//   CastServer          std::shared_ptr<cast::CastServer>      AppState  std::shared_ptr<search::AppState>
//   raw request         const app::CommandRequest& (request.body() answers the bytes, or the command's
//                       own refusal of a JSON payload); app::CommandRequest& to move the payload out
//   text std::string    optional text std::optional<std::string>   bool bool   optional bool std::optional<bool>
//   u64 std::uint64_t   optional u64 std::optional<std::uint64_t>  u32 std::uint32_t
//   f32 float           optional f32 std::optional<float>
//   record              Json (the raw value, null included) or a type T with
//                       `static Result<T> from_arg(const Json&)` whose error text is the refusal
// The dispatcher has taken and checked every argument before the body runs. A body answers one of:
//   void or Status (null on success), Json or Result<Json>, shell::Bytes or Result<shell::Bytes>,
//   shell::InvokeResponse, or app::on_blocking_pool(work) when the rest is blocking work to wait on
//   (work answers one of the former; the task's worker is let go meanwhile; a Result of it refuses at
//   once), app::StartOnBlockingPool (blocking work that answers later, from any thread), or
//   app::Deferred (the answer comes later, from any thread). add() refuses a body whose
//   parameters differ from the table's.
// A command whose owner has registered nothing answers "<name> is not available yet".
// Tests of bodies: app/testing/command_harness.h (target lumenark_app_testing) runs them through the
// real dispatcher on the in-process shell.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch_args.h"
#include "base/result.h"
#include "shell/shell.h"

namespace lumenark::app {

enum class Form { kNone = 0, kMain, kTask };

// The module whose code holds a command's body.
enum class Owner {
  kNone = 0,
  kCore,           // output windows, displays, system information (src/app/outputs)
  kAudio,          // audio bus and monitor (src/audio, src/monitor)
  kProgramOutput,  // recording, streaming, NDI sending, program feed
  kLiveSources,    // screens, cameras, NDI sources, VISCA
  kCast,           // wireless cast server (src/cast)
  kContentImport,  // browser window and decks (src/browser, src/deck)
  kLibrarySearch,  // sermon and Bible search (src/search)
};

std::string_view owner_name(Owner owner);

struct CommandEntry {
  std::string_view name;
  Form form = Form::kNone;
  Owner owner = Owner::kNone;
  std::vector<Param> params;  // injected first, then the payload's keys, in the body's order
  bool core_steps = false;    // one of the commands whose steps the command layer runs itself
  std::string_view not_bytes_error;  // raw-body commands: their refusal of a JSON payload
};

inline constexpr std::string_view kAudioPushNotBytes = "audio_push takes the samples as raw bytes";
inline constexpr std::string_view kPictureNotBytes = "Expected the picture's bytes";
inline constexpr std::string_view kFileNotBytes = "Expected the file's bytes";

// The 72 entries, in a fixed order. Never changes while the program runs.
const std::vector<CommandEntry>& command_table();
// The entry named exactly `name` (byte for byte), or nullptr.
const CommandEntry* find_command(std::string_view name);
// True when the command takes its payload as a raw request.
bool takes_raw_body(const CommandEntry& command);

// The bodies registered for the table's commands. Filled at start-up, then read-only.
class CommandRegistry {
 public:
  // Answers nothing when the body handed its answer to the blocking pool (the call is answered there).
  using Invoker = std::function<std::optional<shell::InvokeResponse>(shell::CommandCall&)>;

  // Registers `body` for the command `name`. Fails with a text naming the command when the name is
  // not in the table, already has a body, or the body's parameters are not the command's.
  template <typename F>
  Status add(std::string_view name, F body) {
    const CommandEntry* command = find_command(name);
    if (command == nullptr) return fail(std::string(name) + " is not a command of the table");
    auto invoker = make_invoker(*command, std::move(body));
    if (!invoker.ok()) return invoker.error();
    return add_invoker(*command, std::move(invoker).value());
  }

  // The invoker of a command: takes the call's arguments, runs the body, answers. A command without a
  // body answers "<name> is not available yet".
  Invoker invoker(const CommandEntry& command) const;
  bool has_body(std::string_view name) const;
  std::vector<std::string_view> missing_bodies() const;

 private:
  Status add_invoker(const CommandEntry& command, Invoker invoker);
  std::map<std::string_view, Invoker> bodies_;
};

}  // namespace lumenark::app
