// Debug forms shared by the engine's error and record texts: a text or a path in double quotes
// with backslashes, quotes and control characters escaped as in a string literal.
// Pure functions; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace trovex {

// "a\"b" for a"b; tab, CR, LF and NUL as \t \r \n \0; other control bytes as \u{1b}; bytes that
// are not valid UTF-8 as \x80.
std::string debug_quote(std::string_view text);

// The path's debug form: its bytes quoted like debug_quote.
std::string debug_path(const std::filesystem::path& path);

}  // namespace trovex
