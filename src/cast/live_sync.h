// Live state and remote control: what a viewer's UPDATE_STATE and REMOTE_COMMAND do, the console's
// cast_publish, and the PIN test. Every function may be called from any thread; each takes one
// CastShared mutex briefly and emits to window `main` only after releasing it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cast/cast_json.h"
#include "cast/cast_state.h"
#include "shell/shell.h"

namespace lumenark::cast {

// Stores `state` re-written compactly, broadcasts its LIVE_STATE message with `origin` (so the
// sending session gets no echo) and emits it as "cast-message" to `main`.
void apply_viewer_state(CastShared& shared, std::uint64_t origin, const Json& state);

// Emits the command (without its PIN) to `main` in the remote command lane and, once it has been
// handed to the console's page, broadcasts it to every session with origin 0: a command the console
// never got is carried out nowhere. `told` hears whether it was handed over (false: dropped, after
// waiting past the lane's limit). Answers the event's handover, through which a sender that stops
// waiting withdraws it; none without an app, where the command is broadcast and told handed at once.
// A missing `commandId` becomes "cast_" plus the newest session id.
std::shared_ptr<shell::EventHandover> relay_remote_command(CastShared& shared, const Json& command,
                                                           std::function<void(bool handed)> told = {});

// The relayed text: {"action":..,"commandId":..,"payload":..,"type":"REMOTE_COMMAND"}.
std::string relayed_command_text(const CastShared& shared, const Json& command);

// True when `pin` (nullptr when absent) is a string equal, both trimmed, to the PIN in force.
bool check_remote_pin(CastShared& shared, const Json* pin);

// The value under `key` of an object, or nullptr.
const Json* member(const Json& value, std::string_view key);

// The console's message (cast_publish): UPDATE_STATE stores and broadcasts the state, REMOTE_COMMAND
// is broadcast byte for byte; anything else, or a stopped server, does nothing. Never fails.
void publish_cast_state(CastServer& server, std::string_view message);

// The body of GET /api/sync/state: the stored state, or {"status":"idle"}. The answer shares the
// stored state's buffer, so answers of it in flight hold it once.
std::shared_ptr<const std::string> sync_state_answer(CastShared& shared);
std::string sync_state_body(CastShared& shared);

// Emits "cast-message" to `main` with `text` as a JSON string, waiting in `lane` while the console's
// page is busy; nothing when there is no app.
void emit_cast_message(CastShared& shared, const std::string& text, const shell::EventLane& lane,
                       std::shared_ptr<shell::EventHandover> handover = nullptr);

}  // namespace lumenark::cast
