#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace lumenark::utf8 {

Decoded decode_at(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length;
  char32_t least;  // the smallest code point this length may carry; below it the form is overlong
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, least = 0x10000;
  } else {
    return {};  // a continuation byte, C0/C1 (always overlong) or F5 and above (past U+10FFFF)
  }
  if (length > text.size() - pos) return {};
  char32_t code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return {};
    code_point = (code_point << 6) | (next & 0x3F);
  }
  if (code_point < least || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return {};
  return {code_point, length, true};
}

bool is_valid(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // ASCII, most of the text we are handed, eight bytes at a time.
    std::uint64_t word;
    if (pos + 8 <= text.size() && (std::memcpy(&word, text.data() + pos, 8), (word & 0x8080808080808080u) == 0)) {
      pos += 8;
      continue;
    }
    const Decoded c = decode_at(text, pos);
    if (!c.valid) return false;
    pos += c.length_bytes;
  }
  return true;
}

std::string to_valid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded c = decode_at(text, pos);
    if (c.valid) {
      out.append(text.substr(pos, c.length_bytes));
    } else {
      out += "\xEF\xBF\xBD";
    }
    pos += c.length_bytes;
  }
  return out;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) pos += decode_at(text, pos).length_bytes;
  return count;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
  // One forward walk: a backward one would have to find where the last character starts.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded c = decode_at(text, pos);
    if (!c.valid || !is_white_space(c.code_point)) {
      if (begin == text.size()) begin = pos;
      end = pos + c.length_bytes;
    }
    pos += c.length_bytes;
  }
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

}  // namespace lumenark::utf8
