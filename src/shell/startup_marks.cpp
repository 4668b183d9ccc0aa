/*
 * Prints a timestamped line per mark once the environment variable is found set; that lookup
 * happens on the first call and its answer holds for the rest of the process.
 */
#include "shell/startup_marks.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>

namespace lumenark::shell {

bool startup_marks_on() {
  static const bool on = [] {
    const char* value = std::getenv("LUMENARK_STARTUP_MARKS");
    return value != nullptr && *value != '\0';
  }();
  return on;
}

void startup_mark(std::string_view name) {
  if (!startup_marks_on()) return;
  timeval now{};
  gettimeofday(&now, nullptr);
  const double ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_usec) / 1000.0;
  // One write per line, so that marks from several threads do not interleave.
  char line[160];
  const int n = std::snprintf(line, sizeof line, "startup-mark %.*s %.3f\n", static_cast<int>(name.size()), name.data(), ms);
  if (n > 0) {
    // snprintf returns the length the whole line would need, so a cut line is written as the 159
    // bytes that fit.
    std::fwrite(line, 1, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1, stderr);
    std::fflush(stderr);
  }
}

}  // namespace lumenark::shell
