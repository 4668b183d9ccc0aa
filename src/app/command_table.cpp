/*
 * Builds the program's command list once, answers lookups by exact name, and keeps the callable
 * registered for a command. Small constexpr helpers spell one parameter apiece, e() joins them
 * into a row, and command_table() holds the finished vector for the rest of the run.
 * find_command() indexes pointers into that vector, so its entries must not move after the first
 * use. CommandRegistry keys its map by the names in those rows; invoker() gives a command with no
 * body a callable that answers an error, so the dispatcher needs no special case.
 */
#include "app/command_table.h"

#include <unordered_map>

namespace lumenark::app {
namespace {

using K = ParamKind;
constexpr Form kMain = Form::kMain;
constexpr Form kTask = Form::kTask;

// Injected parameters have an empty key, since their value is not a field of the payload.
constexpr Param app() { return {K::kApp, {}}; }
constexpr Param cast_server() { return {K::kCastServer, {}}; }
constexpr Param app_state() { return {K::kAppState, {}}; }
constexpr Param window() { return {K::kWindow, {}}; }
constexpr Param request() { return {K::kRequest, {}}; }
constexpr Param text(std::string_view key) { return {K::kText, key}; }
constexpr Param opt_text(std::string_view key) { return {K::kOptText, key}; }
constexpr Param boolean(std::string_view key) { return {K::kBool, key}; }
constexpr Param opt_bool(std::string_view key) { return {K::kOptBool, key}; }
constexpr Param u64(std::string_view key) { return {K::kU64, key}; }
constexpr Param opt_u64(std::string_view key) { return {K::kOptU64, key}; }
constexpr Param u32(std::string_view key) { return {K::kU32, key}; }
constexpr Param f32(std::string_view key) { return {K::kF32, key}; }
constexpr Param opt_f32(std::string_view key) { return {K::kOptF32, key}; }
constexpr Param record(std::string_view key) { return {K::kRecord, key}; }

// Gives the bare true a name in the rows. A row that leaves the argument out gets false; the
// raw-body rows write false only to reach the refusal text after it.
constexpr bool kCoreSteps = true;

// The order of params is a contract: a registered body must take its arguments in the same order.
// name and not_bytes_error are stored as views without a copy, so their text must live as long as
// the table; the literals and constants used below do.
CommandEntry e(std::string_view name, Form form, Owner owner, std::vector<Param> params, bool core_steps = false,
              std::string_view not_bytes_error = {}) {
  CommandEntry command;
  command.name = name;
  command.form = form;
  command.owner = owner;
  command.params = std::move(params);
  command.core_steps = core_steps;
  command.not_bytes_error = not_bytes_error;
  return command;
}

// Changing a row's form moves its body to another place: invoke_dispatch runs kMain at once where
// it was called and spawns kTask on the run time. A new or changed row needs the same change in
// command_table_test.cpp, which repeats the rows and their totals.
std::vector<CommandEntry> make_table() {
  using O = Owner;
  return {
      // Application core: audio bus and monitor.
      e("audio_monitor_outputs", kTask, O::kAudio, {}),
      e("audio_monitor_start", kTask, O::kAudio, {opt_text("deviceId"), opt_f32("volume")}),
      e("audio_monitor_status", kTask, O::kAudio, {}),
      e("audio_monitor_stop", kTask, O::kAudio, {}),
      e("audio_monitor_volume", kTask, O::kAudio, {f32("volume")}),
      e("audio_push", kMain, O::kAudio, {request()}, false, kAudioPushNotBytes),
      // Application core: output windows, displays, system information.
      e("close_output_window", kTask, O::kCore, {app(), text("label")}),
      e("close_projector_window", kTask, O::kCore, {app()}),
      e("get_available_monitors", kMain, O::kCore, {app()}, kCoreSteps),
      e("get_local_ip", kMain, O::kCore, {}, kCoreSteps),
      e("get_system_info", kMain, O::kCore, {}, kCoreSteps),
      e("is_projector_open", kMain, O::kCore, {app()}, kCoreSteps),
      e("open_output_window", kTask, O::kCore, {app(), text("label"), opt_u64("monitorIndex"), opt_bool("floating")}),
      e("open_outputs", kMain, O::kCore, {app()}),
      e("output_fills_display", kMain, O::kCore, {window()}, kCoreSteps),
      e("output_fullscreen_toggle", kMain, O::kCore, {app(), window()}, kCoreSteps),
      e("set_titlebar_shown", kMain, O::kCore, {app(), text("label"), boolean("shown")}),
      e("system_memory_gb", kMain, O::kCore, {}, kCoreSteps),
      // Program output.
      e("ndi_start", kMain, O::kProgramOutput, {app(), text("label"), text("name")}, kCoreSteps),
      e("ndi_status", kMain, O::kProgramOutput, {}),
      e("ndi_stop", kMain, O::kProgramOutput, {}, kCoreSteps),
      e("output_held", kMain, O::kProgramOutput, {text("label")}),
      e("program_feed", kTask, O::kProgramOutput, {app(), text("label"), boolean("on")}),
      e("program_status", kTask, O::kProgramOutput, {}),
      e("record_default_folder", kMain, O::kProgramOutput, {app()}),
      e("record_dismiss_unfinished", kMain, O::kProgramOutput, {app()}, kCoreSteps),
      e("record_reveal", kMain, O::kProgramOutput, {text("path")}),
      e("record_start", kMain, O::kProgramOutput, {app(), text("label"), text("folder"), text("name"), u32("bitrateKbps")}),
      e("record_status", kMain, O::kProgramOutput, {}),
      e("record_stop", kMain, O::kProgramOutput, {}),
      e("record_unfinished", kMain, O::kProgramOutput, {app()}, kCoreSteps),
      e("rtmp_start", kMain, O::kProgramOutput, {app(), text("label"), text("url"), text("key"), u32("bitrateKbps")}),
      e("rtmp_status", kMain, O::kProgramOutput, {}),
      e("rtmp_stop", kMain, O::kProgramOutput, {}),
      // Live sources and camera control.
      e("camera_access", kTask, O::kLiveSources, {boolean("ask")}),
      e("camera_frame", kTask, O::kLiveSources, {text("id"), text("hint"), u64("seen")}),
      e("camera_sources", kTask, O::kLiveSources, {}),
      e("ndi_audio", kTask, O::kLiveSources, {text("name")}),
      e("ndi_frame", kTask, O::kLiveSources, {text("name"), u64("seen")}),
      e("ndi_ptz", kTask, O::kLiveSources, {text("name"), record("order")}),
      e("ndi_ptz_status", kTask, O::kLiveSources, {text("name")}),
      e("ndi_sources", kTask, O::kLiveSources, {}),
      e("screen_access", kTask, O::kLiveSources, {boolean("ask")}),
      e("screen_frame", kTask, O::kLiveSources, {app(), text("source"), text("hint"), u64("seen")}),
      e("screen_sources", kTask, O::kLiveSources, {app()}),
      e("visca_move", kTask, O::kLiveSources, {record("target"), record("order")}),
      e("visca_status", kTask, O::kLiveSources, {record("target")}),
      // Wireless cast server.
      e("cast_publish", kMain, O::kCast, {cast_server(), text("message")}),
      e("cast_put_library", kMain, O::kCast, {cast_server(), u64("id"), text("results")}, kCoreSteps),
      e("cast_put_media", kMain, O::kCast, {cast_server(), request()}, false, kPictureNotBytes),
      e("cast_set_pin", kMain, O::kCast, {cast_server(), text("pin")}),
      e("cast_start", kTask, O::kCast, {app(), cast_server()}),
      e("cast_status", kMain, O::kCast, {cast_server()}),
      e("cast_stop", kMain, O::kCast, {cast_server()}),
      // Content import.
      e("browser_do", kTask, O::kContentImport, {app(), text("action")}),
      e("browser_focus_console", kTask, O::kContentImport, {app()}),
      e("browser_go", kTask, O::kContentImport, {app(), text("url")}),
      e("browser_open_outside", kTask, O::kContentImport, {app(), text("url")}),
      e("browser_read_download", kTask, O::kContentImport, {text("path")}),
      e("browser_send_selection", kTask, O::kContentImport, {app()}),
      e("browser_state", kTask, O::kContentImport, {app()}),
      e("browser_title_button", kTask, O::kContentImport, {app(), text("tip")}),
      e("deck_apps", kTask, O::kContentImport, {}),
      e("deck_delete", kTask, O::kContentImport, {app(), text("deckId")}),
      e("deck_import", kTask, O::kContentImport, {app(), request()}, false, kFileNotBytes),
      e("deck_keep", kTask, O::kContentImport, {app(), request()}, false, kFileNotBytes),
      e("deck_read", kTask, O::kContentImport, {app(), text("deckId"), text("name")}),
      e("open_browser_window", kTask, O::kContentImport, {app(), opt_text("url"), record("labels")}),
      // Sermon and Bible library search.
      e("clear_index", kMain, O::kLibrarySearch, {app(), app_state()}, kCoreSteps),
      e("get_sermon_content", kMain, O::kLibrarySearch, {app(), text("id")}),
      e("init_index", kMain, O::kLibrarySearch, {app(), app_state()}),
      e("search", kMain, O::kLibrarySearch,
        {app_state(), text("query"), text("mode"), opt_text("searchType"), opt_text("sermonId")}),
  };
}

}  // namespace

// The switch has no default, so a compiler with switch warnings on can point at an owner added
// without a name.
std::string_view owner_name(Owner owner) {
  switch (owner) {
    case Owner::kNone: return "none";
    case Owner::kCore: return "core";
    case Owner::kAudio: return "audio";
    case Owner::kProgramOutput: return "program output";
    case Owner::kLiveSources: return "live sources";
    case Owner::kCast: return "cast";
    case Owner::kContentImport: return "content import";
    case Owner::kLibrarySearch: return "library search";
  }
  return "none";
}

const std::vector<CommandEntry>& command_table() {
  // Built on the first call; if several threads arrive together, one builds it and the others
  // wait. The vector is const, so pointers to its entries and views of their names stay valid
  // while the program runs.
  static const std::vector<CommandEntry> table = make_table();
  return table;
}

const CommandEntry* find_command(std::string_view name) {
  // Calling command_table() inside the initializer finishes the table before the index, so at exit
  // the index, which points into it, is destroyed first.
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandEntry*> by_name;
    // The loop variable must be a reference: &command has to be the entry's address in the table,
    // not that of a copy. emplace keeps the first of two equal names, so a duplicate row would be
    // unreachable.
    for (const auto& command : command_table()) by_name.emplace(command.name, &command);
    return by_name;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// Decides by the parameter list, not by not_bytes_error, so a row with request() needs both. Four
// rows have them: audio_push, cast_put_media, deck_import and deck_keep.
bool takes_raw_body(const CommandEntry& command) {
  for (const auto& p : command.params) {
    if (p.kind == ParamKind::kRequest) return true;
  }
  return false;
}

CommandRegistry::Invoker CommandRegistry::invoker(const CommandEntry& command) const {
  auto it = bodies_.find(command.name);
  // A copy goes out, so the caller can move it into a task without touching the registry.
  if (it != bodies_.end()) return it->second;
  // The text is built now and captured by value, because the lambda outlives this call. It ignores
  // the CommandCall it is given, so the answer is the same whatever arguments came.
  std::string text = std::string(command.name) + " is not available yet";
  return [text](shell::CommandCall&) -> std::optional<shell::InvokeResponse> { return shell::InvokeResponse::of_error(text); };
}

bool CommandRegistry::has_body(std::string_view name) const { return bodies_.count(name) != 0; }

// Keeps the table's order. The views point at the table's names, so they stay valid after the
// registry is gone.
std::vector<std::string_view> CommandRegistry::missing_bodies() const {
  std::vector<std::string_view> out;
  for (const auto& command : command_table()) {
    if (!has_body(command.name)) out.push_back(command.name);
  }
  return out;
}

// The key is the entry's own name, not the text passed to add(), because the map stores a view and
// the caller's string may be gone later. emplace leaves an existing body in place, so a second
// registration is refused and the first keeps working.
Status CommandRegistry::add_invoker(const CommandEntry& command, Invoker invoker) {
  if (!bodies_.emplace(command.name, std::move(invoker)).second) {
    return fail(std::string(command.name) + " has a body already");
  }
  return ok_status();
}

}  // namespace lumenark::app
