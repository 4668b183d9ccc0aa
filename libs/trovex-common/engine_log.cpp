/*
 * Routes each log line to the installed sink or, when none is set, to standard error, with one
 * mutex guarding the sink.
 */
#include "trovex-common/engine_log.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace trovex {
namespace {

// A function-local static is built on first use, so logging works even from static initialisers
// elsewhere.
std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& current_sink() {  // guarded by sink_mutex()
  static LogSink sink;
  return sink;
}

}  // namespace

const char* log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "TRACE";
}

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex());
  return std::exchange(current_sink(), std::move(sink));
}

void engine_log(LogLevel level, std::string_view target, std::string_view message) {
  // The sink is copied under the lock and called after its release, so a sink may itself log or
  // swap sinks without deadlock. A replaced sink can therefore still receive a line already under
  // way.
  LogSink sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (sink) {
    sink(level, target, message);
    return;
  }
  // Debug lines would drown standard error; the application's sink decides what it keeps.
  if (level >= LogLevel::Debug) return;
  std::fprintf(stderr, "[%.*s][%s] %.*s\n", static_cast<int>(target.size()), target.data(), log_level_name(level),
               static_cast<int>(message.size()), message.data());
}

}  // namespace trovex
