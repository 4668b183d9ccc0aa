#include "monitor/monitor_log.h"

#include <cstdio>

namespace lumenark::monitor {

void log_monitor_warning(const std::string& message) {
  std::fprintf(stderr, "[%s][WARN] %s\n", kMonitorLogTarget, message.c_str());
}

}  // namespace lumenark::monitor
