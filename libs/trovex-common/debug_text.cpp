/*
 * Builds the quoted form in one pass over the bytes. ASCII is escaped or copied byte by byte, and
 * higher bytes go through the UTF-8 decoder, which decides whether a whole sequence is copied or a
 * single byte is escaped.
 */
#include "trovex-common/debug_text.h"

#include <cstdint>
#include <cstdio>

#include "trovex-common/utf8.h"

namespace trovex {

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  char buffer[16];
  for (size_t i = 0; i < text.size();) {
    // The unsigned cast matters where char is signed: bytes from 0x80 up would otherwise be
    // negative and pass the ASCII test.
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
            out += buffer;
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const DecodedChar decoded = decode_utf8_at(text, i);
    if (decoded.length == 1) {  // a lead byte of 0x80 or above starts no sequence
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
      // Advances one byte only, so decoding resumes right after the bad byte.
      ++i;
    } else {
      out.append(text.substr(i, decoded.length));
      i += decoded.length;
    }
  }
  out.push_back('"');
  return out;
}

std::string debug_path(const std::filesystem::path& path) { return debug_quote(path.native()); }

}  // namespace trovex
