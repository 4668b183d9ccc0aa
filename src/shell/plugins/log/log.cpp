/*
 * Turns records into lines and writes them to standard output and to a size-limited file. All
 * callers share one Sink behind a mutex: configure swaps its settings and reopens the file, while
 * write appends to it or starts it over. LogPlugin sits on top, calling configure when the shell
 * starts and passing page records to write.
 */
#include "shell/plugins/log/log.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>

namespace lumenark::log {
namespace {

struct Sink {
  std::mutex mu;
  LogSettings settings;  // guarded by mu
  std::ofstream file;    // guarded by mu
  // Size of the open file, also guarded by mu. It is counted here so that write need not ask the
  // file system for each line.
  std::size_t file_bytes = 0;
  // False when there is no log folder or the file could not be opened; write then skips the file.
  // Guarded by mu.
  bool file_open = false;
};

Sink& sink() {
  static Sink* s = new Sink();  // never destroyed: threads may log during process exit
  return *s;
}

std::filesystem::path path_of(const LogSettings& settings) {
  if (settings.log_dir.empty()) return {};
  return std::filesystem::path(settings.log_dir) / settings.file_name;
}

// REQUIRES: s.mu held. Begins a fresh, empty file.
void start_fresh(Sink& s) {
  // An open stream cannot be opened again, so it is closed first.
  s.file.close();
  s.file_open = false;
  std::error_code ec;
  auto path = path_of(s.settings);
  std::filesystem::remove(path, ec);
  // Truncating empties the file even if the removal above failed.
  s.file.open(path, std::ios::binary | std::ios::trunc);
  s.file_open = s.file.is_open();
  s.file_bytes = 0;
}

// REQUIRES: s.mu held.
void open_file(Sink& s) {
  s.file.close();
  s.file_open = false;
  s.file_bytes = 0;
  auto path = path_of(s.settings);
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  auto size = std::filesystem::file_size(path, ec);
  // A missing file also lands here, since file_size reports an error for it. With a limit of
  // 40000, a file of 39999 bytes is kept and one of 40000 is begun anew.
  if (ec || size >= s.settings.max_file_bytes) {
    start_fresh(s);
    return;
  }
  s.file.open(path, std::ios::binary | std::ios::app);
  s.file_open = s.file.is_open();
  s.file_bytes = static_cast<std::size_t>(size);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::kError: return "ERROR";
    case Level::kWarn: return "WARN";
    case Level::kInfo: return "INFO";
    case Level::kDebug: return "DEBUG";
    case Level::kTrace: return "TRACE";
    case Level::kNone: break;
  }
  return "INFO";
}

void configure(const LogSettings& settings) {
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  s.settings = settings;
  open_file(s);
}

std::string file_path() {
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  return path_of(s.settings).string();
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                        std::string_view message) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  // Fills the caller's own struct, whereas gmtime shares one buffer between threads.
  gmtime_r(&seconds, &utc);
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0, so February 2024 is stored as 124 and 1.
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string line(stamp);
  // The brackets, space and newline take 6 bytes and the longest level name 5, so 12 is enough.
  line.reserve(line.size() + target.size() + message.size() + 12);
  line += '[';
  line += target;
  line += "][";
  line += level_name(level);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void write(Level level, std::string_view target, std::string_view message) {
  std::string line = format_line(std::chrono::system_clock::now(), target, level, message);
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  if (s.settings.to_stdout) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  if (!s.file_open) return;
  const std::size_t limit = s.settings.max_file_bytes;
  // With a limit of 40000 and 39980 bytes in the file, a line of 20 still fits; one of 21 starts a
  // new file.
  if (s.file_bytes + line.size() > limit) start_fresh(s);
  // Checked again because start_fresh may have failed to open the new file.
  if (!s.file_open) return;
  // A single line longer than the whole file may hold is cut, so the file keeps its bound.
  std::size_t n = std::min(line.size(), limit);
  s.file.write(line.data(), static_cast<std::streamsize>(n));
  s.file.flush();
  s.file_bytes += n;
}

Status LogPlugin::initialize(shell::App& app) {
  LogSettings settings = defaults_;
  // A folder given in the defaults wins over the app's own.
  if (settings.log_dir.empty()) settings.log_dir = app.paths().log_dir;
  configure(settings);
  return ok_status();
}

// False means the command is not this plugin's. A rejected call still returns true, because it has
// been answered.
bool LogPlugin::handle(shell::App& app, const std::string& command, shell::CommandCall& call) {
  if (command != "log") return false;
  const auto* args = std::get_if<shell::Json>(&call.payload);
  if (args == nullptr || !args->is_object() || !args->contains("message") || !(*args)["message"].is_string()) {
    call.responder.reject("log takes a message");
    return true;
  }
  Level level = Level::kInfo;
  if (auto it = args->find("level"); it != args->end() && it->is_number_integer()) {
    auto n = it->get<std::int64_t>();
    // 1 to 5 are kError to kTrace. Anything else, such as 0 or 7, leaves the record at INFO.
    if (n >= 1 && n <= 5) level = static_cast<Level>(n);
  }
  std::string target = "webview";
  // A location of "app.js:10" gives the target "webview:app.js:10".
  if (auto it = args->find("location"); it != args->end() && it->is_string()) target += ":" + it->get<std::string>();
  write(level, target, (*args)["message"].get<std::string>());
  call.responder.resolve(nullptr);
  return true;
}

std::unique_ptr<shell::Plugin> make_log_plugin() { return std::make_unique<LogPlugin>(); }

}  // namespace lumenark::log
