/*
 * Reads and writes the cast server's JSON. Both readers measure nesting with a plain scan before
 * the parser runs, so text that is too deep is refused without building a value.
 */
#include "cast/cast_json.h"

#include "cast/cast_protocol.h"

namespace lumenark::cast {
namespace {

// Deepest nesting of arrays and objects, counted outside strings; stops counting at the limit.
int nesting_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so the quote in \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest >= protocol::kMaxJsonDepth) return deepest;
    } else if (c == ']' || c == '}') {
      // Unmatched closers can take depth below zero and hide later openers, but the parser fails
      // at the first such closer anyway.
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  if (nesting_depth(text) >= protocol::kMaxJsonDepth) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string json_parse_error(std::string_view text) {
  if (nesting_depth(text) >= protocol::kMaxJsonDepth) return "recursion limit exceeded";
  try {
    Json parsed = Json::parse(text.begin(), text.end());
    (void)parsed;
  } catch (const Json::exception& e) {
    return e.what();
  }
  // Reached just when the text parses after all, which text refused by parse_json does not.
  return "invalid JSON";
}

std::string compact_json(const Json& value) {
  // Invalid UTF-8 in a string is written as U+FFFD; the default handler would throw instead.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string live_state_message(std::string_view state_text) {
  std::string message;
  // The fixed parts take 9 + 10 + 10 + 1 = 30 bytes, so 32 spares a second allocation.
  message.reserve(state_text.size() + 32);
  message += "{\"type\":\"";
  message += protocol::kLiveState;
  message += "\",\"state\":";
  message += state_text;
  message += '}';
  return message;
}

}  // namespace lumenark::cast
