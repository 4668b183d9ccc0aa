/*
 * Passes monitor messages to the shared log as warnings under the monitor's own target.
 */
#include "monitor/monitor_log.h"

#include "shell/plugins/log/log.h"

namespace lumenark::monitor {

void log_monitor_warning(const std::string& message) { log::warn(kMonitorLogTarget, message); }

}  // namespace lumenark::monitor
