/*
 * Moves live state and remote commands between the console and the viewers. A state is stored as
 * shared text and sent on shared.tx as a LIVE_STATE message; a viewer's is then also emitted to
 * the console, while the console's replaces the set of refs that may be shown. With an app, a
 * viewer's command goes to the console first and reaches the sessions only when its handover
 * reports success. relay_remote_command does not test the PIN itself.
 */
#include "cast/live_sync.h"

#include <algorithm>

#include "base/utf8.h"
#include "cast/cast_protocol.h"
#include "config/app_config.h"
#include "cast/console_lanes.h"
#include "cast/live_feed.h"
#include "shell/shell.h"

namespace lumenark::cast {
namespace {

std::string key(std::string_view k) { return std::string(k); }

bool type_is(const Json& value, std::string_view type) {
  const Json* t = member(value, protocol::kType);
  return t && t->is_string() && t->get_ref<const std::string&>() == type;
}

// Stores the state and broadcasts its LIVE_STATE message; answers that message. The console's
// state also says which live sources viewers may be shown; a viewer's never does.
std::string store_and_broadcast(CastShared& shared, std::uint64_t origin, const Json& state, bool from_console) {
  std::string text = compact_json(state);
  // The message is built before text is moved into the store below.
  auto message = std::make_shared<const std::string>(live_state_message(text));
  std::optional<std::unordered_set<std::string>> refs;
  // Collected before the lock is taken, so walking a large state does not hold up readers.
  if (from_console) refs = string_values(state);
  {
    // State and refs change under one lock, so nobody holding it sees a new console state beside
    // the old refs.
    std::lock_guard lock(shared.state_mutex);
    shared.state = std::make_shared<const std::string>(std::move(text));
    if (refs) shared.live_refs = std::move(refs);
  }
  shared.tx->send(CastMessage{origin, message});
  return *message;
}

}  // namespace

const Json* member(const Json& value, std::string_view k) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key(k));
  // The pointer leads into `value` and is good only while that object lives unchanged.
  return it == value.end() ? nullptr : &*it;
}

void emit_cast_message(CastShared& shared, const std::string& text, const shell::EventLane& lane,
                       std::shared_ptr<shell::EventHandover> handover) {
  if (shared.app == nullptr) return;
  shared.app->emit_to_lane(std::string(config::kMainWindowLabel), std::string(protocol::kCastMessageEvent),
                           shell::Json(text), lane, std::move(handover));
}

void apply_viewer_state(CastShared& shared, std::uint64_t origin, const Json& state) {
  std::string message = store_and_broadcast(shared, origin, state, false);
  emit_cast_message(shared, message, viewer_state_lane());
}

std::string relayed_command_text(const CastShared& shared, const Json& command) {
  // A missing action or payload becomes null, so the relayed object has the same four keys each
  // time. Members not named here, the PIN among them, are left behind.
  auto copy_or_null = [&](std::string_view k) {
    const Json* v = member(command, k);
    return v ? *v : Json(nullptr);
  };
  Json relayed = Json::object();
  relayed[key(protocol::kType)] = protocol::kRemoteCommand;
  relayed[key(protocol::kAction)] = copy_or_null(protocol::kAction);
  relayed[key(protocol::kPayload)] = copy_or_null(protocol::kPayload);
  if (const Json* id = member(command, protocol::kCommandId)) {
    relayed[key(protocol::kCommandId)] = *id;
  } else {
    // With the counter at 7 the id is "cast_7".
    relayed[key(protocol::kCommandId)] =
        std::string(protocol::kCommandIdPrefix) + std::to_string(shared.sessions.load());
  }
  return compact_json(relayed);
}

std::shared_ptr<shell::EventHandover> relay_remote_command(CastShared& shared, const Json& command,
                                                           std::function<void(bool handed)> told) {
  auto text = std::make_shared<const std::string>(relayed_command_text(shared, command));
  if (shared.app == nullptr) {
    shared.tx->send(CastMessage{0, text});
    // In this branch `told` runs before the function returns, so it cannot count on the caller
    // already having the result.
    if (told) told(true);
    return nullptr;
  }
  // Told on the thread that hands the event to the page, outside the window's queue lock.
  auto handover = std::make_shared<shell::EventHandover>(
      [tx = shared.tx, text, told = std::move(told)](bool handed) {
        // The callback owns its copies of tx, text and told, so it can run after this call has
        // returned without using `shared`.
        if (handed) tx->send(CastMessage{0, text});
        if (told) told(handed);
      });
  emit_cast_message(shared, *text, remote_command_lane(), handover);
  return handover;
}

bool check_remote_pin(CastShared& shared, const Json* pin) {
  std::string offered;
  // An absent or non-string pin leaves the offer empty, which still goes through the comparison
  // and fails.
  if (pin && pin->is_string()) offered = utf8::trim_white_space(pin->get_ref<const std::string&>());
  std::string expected;
  {
    std::lock_guard lock(shared.pin_mutex);
    expected = utf8::trim_white_space(shared.pin);
  }
  // Every byte of both is looked at whatever matches, so the answer time says nothing about the PIN.
  std::size_t longest = std::max(offered.size(), expected.size());
  // The lengths are compared here because the loop pads the shorter text with zero bytes, which
  // alone would make "12" equal to "12" followed by a zero byte.
  unsigned char difference = offered.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < longest; ++i) {
    auto a = static_cast<unsigned char>(i < offered.size() ? offered[i] : 0);
    auto b = static_cast<unsigned char>(i < expected.size() ? expected[i] : 0);
    difference |= static_cast<unsigned char>(a ^ b);
  }
  // Without the test for an empty PIN, an empty offer would match when none is set.
  return !expected.empty() && difference == 0;
}

void publish_cast_state(CastServer& server, std::string_view message) {
  // Held to the end, because `shared` refers into the running server. state_mutex is taken under
  // it, so code holding state_mutex must not wait for running_mutex.
  std::lock_guard running_lock(server.running_mutex);
  if (!server.running) return;
  CastShared& shared = *server.running->shared;
  std::optional<Json> value = parse_json(message);
  if (!value) return;
  if (type_is(*value, protocol::kRemoteCommand)) {
    // The received text goes out as it came; the parsed value serves only to read the type.
    shared.tx->send(CastMessage{0, std::make_shared<const std::string>(message)});
  } else if (type_is(*value, protocol::kUpdateState)) {
    if (const Json* state = member(*value, protocol::kState)) store_and_broadcast(shared, 0, *state, true);
  }
}

std::shared_ptr<const std::string> sync_state_answer(CastShared& shared) {
  {
    std::lock_guard lock(shared.state_mutex);
    // A later store swaps the pointer and leaves this text alone, so an answer being sent keeps
    // its content.
    if (shared.state) return shared.state;
  }
  Json idle = Json::object();
  idle[key(protocol::kStatus)] = protocol::kIdle;
  return std::make_shared<const std::string>(compact_json(idle));
}

std::string sync_state_body(CastShared& shared) { return *sync_state_answer(shared); }

}  // namespace lumenark::cast
