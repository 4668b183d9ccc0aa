// The monitors of the X screen as RandR reports them, in the server's order. Caller's connection and
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen/x11_connection.h"

namespace lumenark::screen {

struct MonitorInfo {
  std::uint32_t id = 0;  // the monitor's name atom: stable while the server runs, also for monitors
                         // made with `xrandr --setmonitor`, which have no output of their own
  std::string name;  // e.g. "left"
  Rect rect;         // desktop pixels
  bool primary = false;
};

// An error text when RandR is missing or the list cannot be read.
[[nodiscard]] Result<std::vector<MonitorInfo>> list_monitors(X11Connection& connection);

}  // namespace lumenark::screen
