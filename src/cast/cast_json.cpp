#include "cast/cast_json.h"

#include <cstdint>

#include "cast/cast_protocol.h"

namespace lumenark::cast {
namespace {

// Decodes one UTF-8 sequence at `pos`; answers its length, or 0 when it is not valid UTF-8.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& out) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t b0 = byte(pos);
  std::size_t length;
  char32_t value;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    std::uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
      (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
    return 0;
  }
  out = value;
  return length;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Deepest nesting of arrays and objects, counted outside strings; stops counting at the limit.
int nesting_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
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
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::string trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c;
    std::size_t n = decode_utf8(text, begin, c);
    if (n == 0 || !is_unicode_space(c)) break;
    begin += n;
  }
  // Walk forward to find the end of the last non-space character.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    char32_t c;
    std::size_t n = decode_utf8(text, pos, c);
    if (n == 0) {
      pos += 1;
      end = pos;
      continue;
    }
    pos += n;
    if (!is_unicode_space(c)) end = pos;
  }
  return std::string(text.substr(begin, end - begin));
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    char32_t c;
    std::size_t n = decode_utf8(text, pos, c);
    pos += n == 0 ? 1 : n;
  }
  return count;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c;
    std::size_t n = decode_utf8(text, pos, c);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      pos += 1;
    } else {
      out.append(text.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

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
  return "invalid JSON";
}

std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string live_state_message(std::string_view state_text) {
  std::string message;
  message.reserve(state_text.size() + 32);
  message += "{\"type\":\"";
  message += protocol::kLiveState;
  message += "\",\"state\":";
  message += state_text;
  message += '}';
  return message;
}

}  // namespace lumenark::cast
