/*
 * Splits a path in one pass, carrying a pending backslash from one byte to the next: `a\.b.c`
 * gives `a.b` and `c`.
 */
#include "trovex/schema/json_path.h"

namespace trovex {

std::vector<std::string> json_path_segments(std::string_view path) {
  std::vector<std::string> segments;
  std::string current;
  bool escaped = false;
  for (const char c : path) {
    if (escaped) {
      current.push_back(c);
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '.') {
      segments.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is cleared before reuse.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  segments.push_back(std::move(current));
  return segments;
}

}  // namespace trovex
