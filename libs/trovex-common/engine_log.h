// The engine's log lines: a level, a target such as "trovex::directory::mmap_directory" and a
// message, handed to one process-wide sink. The application installs a sink that forwards to its
// log facility; until then lines go to standard error. Any thread may log or swap the sink.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace trovex {

enum class LogLevel : unsigned char { Error = 1, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
const char* log_level_name(LogLevel level);

using LogSink = std::function<void(LogLevel level, std::string_view target, std::string_view message)>;

// Installs `sink` (an empty one restores the standard-error sink) and answers the previous one.
LogSink set_log_sink(LogSink sink);

void engine_log(LogLevel level, std::string_view target, std::string_view message);

}  // namespace trovex
