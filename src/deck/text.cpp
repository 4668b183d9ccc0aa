#include "deck/text.h"

namespace lumenark::deck {
namespace {

// Decodes the code point at `pos`; answers its length, or 0 when the bytes there are not UTF-8.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& cp) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  std::size_t len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  char32_t cp;
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t len = decode_at(bytes, pos, cp);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string utf8_or_empty(std::string bytes) { return is_valid_utf8(bytes) ? std::move(bytes) : std::string(); }

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t cp;
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t len = decode_at(bytes, pos, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      pos += 1;
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

std::string trim_white_space(std::string_view text) {
  // One forward walk, remembering where the first and last non-space code points are.
  std::size_t begin = text.size();
  std::size_t end = 0;
  char32_t cp;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = decode_at(text, pos, cp);
    if (len == 0) return std::string(text);
    if (!is_white_space(cp)) {
      if (begin == text.size()) begin = pos;
      end = pos + len;
    }
    pos += len;
  }
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

}  // namespace lumenark::deck
