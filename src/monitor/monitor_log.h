// The monitor's log lines: level warning, target "app_lib::monitor".
#pragma once

#include <string>

namespace lumenark::monitor {

inline constexpr const char* kMonitorLogTarget = "app_lib::monitor";

void log_monitor_warning(const std::string& message);

}  // namespace lumenark::monitor
