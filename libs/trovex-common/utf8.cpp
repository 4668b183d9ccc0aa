/*
 * Turns bytes into code points and back, with one strict decoder at the centre. Validation and
 * trimming both walk the text by the lengths that decoder returns, so its answer of length 1 for a
 * damaged byte is what keeps their loops moving. Encoding stands apart and does no checking of its
 * own.
 */
#include "trovex-common/utf8.h"

#include <cstdint>
#include <cstring>

namespace trovex {

DecodedChar decode_utf8_at(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  char32_t min_code = 0;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only code points past
  // 0x10FFFF, so both fall through to the error.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min_code = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min_code = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min_code = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (i + length > text.size()) return {0xFFFD, 1};
  // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82
  // AC gives 2, then 0x82, then 0x20AC.
  char32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // The lead alone can't rule these out: E0 80 80 is overlong, ED A0 80 is a surrogate and F4 90
  // 80 80 is 0x110000.
  if (code < min_code || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0xFFFD, 1};
  return {code, length};
}

// Takes any value unchecked: a surrogate comes out as three bytes that decode_utf8_at refuses.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  size_t i = 0;
  while (i < text.size()) {
    // Stored text is mostly ASCII: step over such runs eight bytes at a time.
    uint64_t word;
    while (i + 8 <= text.size() && (std::memcpy(&word, text.data() + i, 8), (word & kHighBits) == 0)) i += 8;
    if (i == text.size()) break;
    const DecodedChar decoded = decode_utf8_at(text, i);
    if (decoded.code_point == 0xFFFD && decoded.length == 1) return false;  // a real U+FFFD takes 3 bytes
    i += decoded.length;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    const DecodedChar c = decode_utf8_at(text, start);
    if (!is_white_space(c.code_point)) break;
    start += c.length;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last character: past continuation bytes, at most three.
    size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    const DecodedChar c = decode_utf8_at(text, lead);
    // The decoded character must end exactly at `end`; a stray continuation byte after "a" fails
    // this, and trimming stops there.
    if (lead + c.length != end || !is_white_space(c.code_point)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

}  // namespace trovex
