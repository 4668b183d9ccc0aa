// Dotted JSON path text: splitting it into segments (a backslash makes the next character
// literal and is dropped; an unescaped '.' ends a segment). The term prefixes of JSON fields and
// the fast-field column names are built from these segments. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trovex {

// Always at least one segment: "" gives one empty segment, a final '.' an empty last segment, and
// a final lone backslash is dropped.
std::vector<std::string> json_path_segments(std::string_view path);

}  // namespace trovex
