// The lanes in which the cast service's events wait for the console's page (window `main`) while it
// is slower than the viewers: a viewer's state is made stale by the next one, so only the newest
// waits and a flood of states pushes out nothing; remote commands, and the media and library requests
// the console must answer, each keep a bound of their own, and commands go first. The console's
// other events keep the window's general lane.
#pragma once

#include <chrono>

#include "shell/shell.h"

namespace lumenark::cast {

inline const shell::EventLane& viewer_state_lane() {
  static const shell::EventLane lane{"cast viewer states", 1, true};
  return lane;
}
// How long a remote command may wait for the console before it is given up: its POST is then
// answered 503 and it is never carried out, so a tap the phone saw fail does not advance later.
inline constexpr std::chrono::seconds kRemoteCommandHandover{2};

// Commands go before every other lane: a person is waiting on them, while states, media and library
// requests can wait a page round trip longer.
inline const shell::EventLane& remote_command_lane() {
  static const shell::EventLane lane{"cast remote commands", 64, false, true, kRemoteCommandHandover};
  return lane;
}
inline const shell::EventLane& viewer_request_lane() {
  static const shell::EventLane lane{"cast media and library requests", 64, false};
  return lane;
}

}  // namespace lumenark::cast
