// The program's one log facility: every module writes its records here, from any thread. Each record
// becomes one line "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" (UTC) on standard output and in the
// one log file of the log folder. The file never grows past its size limit: when it is already that
// large at start, or a line would take it past the limit, it is deleted and begun anew.
// Secrets (stream keys, PINs) must never be passed in.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace lumenark::log {

enum class Level { kNone = 0, kError, kWarn, kInfo, kDebug, kTrace };

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(Level level);

inline constexpr std::size_t kMaxFileBytes = 40000;
inline constexpr std::string_view kFileName = "lumenark-wayfarers-edition.log";

struct LogSettings {
  bool to_stdout = true;
  std::string log_dir;  // empty: no file
  std::string file_name = std::string(kFileName);
  std::size_t max_file_bytes = kMaxFileBytes;
};

// Replaces the facility's settings; records written before the first call go to standard output only.
// Any thread; records being written meanwhile finish under the old settings.
void configure(const LogSettings& settings);

// The full path of the log file, empty when there is none.
std::string file_path();

// One formatted line, newline included.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                        std::string_view message);

// Writes one record. Never fails: a file that cannot be written is skipped.
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::kError, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::kWarn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::kInfo, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::kDebug, target, message); }
inline void trace(std::string_view target, std::string_view message) { write(Level::kTrace, target, message); }

// The shell plugin "log": points the facility at the app's log folder when the shell is built, and
// takes records from pages ("plugin:log|log" with {level: 1..5 as ERROR..TRACE, message, location?}).
class LogPlugin : public shell::Plugin {
 public:
  explicit LogPlugin(LogSettings defaults = {}) : defaults_(std::move(defaults)) {}
  std::string name() const override { return "log"; }
  Status initialize(shell::App& app) override;
  bool handle(shell::App& app, const std::string& command, shell::CommandCall& call) override;

 private:
  LogSettings defaults_;
};

std::unique_ptr<shell::Plugin> make_log_plugin();

}  // namespace lumenark::log
