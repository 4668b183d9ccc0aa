// The cast service's lifecycle and commands: start (port probing, the server task), status, stop,
// the PIN, and the status record's JSON. cast_start may be called from any thread (the command runs
// it as a task of the async runtime); the others run on the main thread but are safe anywhere. They
// meet on the two mutexes of CastServer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "cast/cast_json.h"
#include "cast/cast_state.h"

namespace lumenark::shell {
class App;
}

namespace lumenark::cast {

// Answers the running server's status, or starts one on the first free port of the ten from
// `settings.first_port` (7777) and answers its status. Fails with "No free network port for
// Wireless Cast (7777-7786)." when none binds. A start that finds another server stored when it
// finishes replaces it, and the replaced one stops.
[[nodiscard]] Result<CastStatus> cast_start(shell::App& app, CastServer& server);

// The status, or nothing while stopped.
std::optional<CastStatus> cast_status_value(CastServer& server);

// Stops the running server, if any: it accepts no more connections, lets answers in progress finish
// and closes its viewer sessions with "going away". Does not wait.
void stop_cast_server(CastServer& server);

// Trims `pin`; refuses fewer than 2 characters with "The PIN needs at least 2 characters.";
// otherwise it is in force at once and kept for later starts.
[[nodiscard]] Status set_cast_pin(CastServer& server, std::string_view pin);

// {"port":..,"ips":[..],"devices":..}, keys in that order.
std::string cast_status_text(const CastStatus& status);
nlohmann::ordered_json cast_status_json(const CastStatus& status);

// What the server task does when it ends by itself (not by a stop): log it and forget the run,
// but only while `server` still holds this very run.
void cast_server_task_ended(CastServer& server, const std::shared_ptr<CastShared>& run, std::string_view why);

}  // namespace lumenark::cast
