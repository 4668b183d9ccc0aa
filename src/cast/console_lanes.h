// The lanes in which the cast service's events wait for the console's page (window `main`) while it
// is slower than the viewers: a viewer's state is made stale by the next one, so only the newest
// waits and a flood of states pushes out nothing; remote commands, and the media and library requests
// the console must answer, each keep a bound of their own. The console's other events keep the
// window's general lane.
#pragma once

#include "shell/shell.h"

namespace lumenark::cast {

inline const shell::EventLane& viewer_state_lane() {
  static const shell::EventLane lane{"cast viewer states", 1, true};
  return lane;
}
inline const shell::EventLane& remote_command_lane() {
  static const shell::EventLane lane{"cast remote commands", 64, false};
  return lane;
}
inline const shell::EventLane& viewer_request_lane() {
  static const shell::EventLane lane{"cast media and library requests", 64, false};
  return lane;
}

}  // namespace lumenark::cast
