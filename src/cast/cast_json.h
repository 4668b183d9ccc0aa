// Text and JSON helpers of the cast server: Unicode trimming and counting, the one JSON reader every
// viewer message goes through, and the compact writer (no spaces, keys in ascending byte order).
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumenark::cast {

using Json = nlohmann::json;  // std::map objects: keys come out in ascending byte order

// Removes Unicode white space from both ends of UTF-8 text. Bytes that are not valid UTF-8 are kept.
std::string trim_unicode(std::string_view text);

// Number of Unicode characters (code points) in UTF-8 text; a stray byte counts as one.
std::size_t count_chars(std::string_view text);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Parses one JSON text: nothing but white space may follow it, and 128 or more levels of nested
// arrays and objects are refused. Answers nothing for text that is not JSON.
std::optional<Json> parse_json(std::string_view text);

// The parser's own message for text parse_json refuses (for the 400 answer of a JSON body).
std::string json_parse_error(std::string_view text);

// Compact JSON: no spaces, object keys in ascending byte order at every level.
std::string compact_json(const Json& value);

// {"type":"LIVE_STATE","state":<state_text>}, with the state text inserted verbatim.
std::string live_state_message(std::string_view state_text);

}  // namespace lumenark::cast
