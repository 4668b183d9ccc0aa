// JSON helpers of the cast server: the one JSON reader every viewer message goes through, and the
// compact writer (no spaces, keys in ascending byte order). Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumenark::cast {

using Json = nlohmann::json;  // std::map objects: keys come out in ascending byte order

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
