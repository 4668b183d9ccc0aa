#include "cast/cast_log.h"

#include <cstdio>
#include <string>

namespace lumenark::cast {

void cast_log(LogLevel level, std::string_view message) {
  const char* name = level == LogLevel::kError  ? "ERROR"
                     : level == LogLevel::kWarn ? "WARN"
                     : level == LogLevel::kInfo ? "INFO"
                                                : "DEBUG";
  std::string line = std::string("[cast][") + name + "] " + std::string(message) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace lumenark::cast
