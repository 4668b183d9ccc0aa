/*
 * Turns loose text into a normalised http or https address, or into nothing when a part is
 * invalid. The text is trimmed and its scheme checked, then the authority is cut off and split
 * into credentials, host and port, and what remains becomes path, query and fragment. A host goes
 * through decoding and ASCII conversion before it is tested for being an IPv4 address, while
 * bracketed text goes straight to the IPv6 reader. The helpers share no state, but many pass views
 * into a caller's string, which must stay alive and unchanged while they are used.
 */
#include "browser/web_address.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <glib.h>

namespace lumenark::browser {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Expects a character that passed is_hex; 'F' is lowered first and gives 5 + 10 = 15.
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

enum class EncodeSet { kUserinfo, kPath, kQuery, kFragment };

// Controls, space and bytes from 0x7f up are escaped in every set. '%' is in none of them, so an
// escape already present, such as "%20", is kept and does not become "%2520".
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c <= 0x20 || c >= 0x7f) return true;
  switch (set) {
    case EncodeSet::kFragment:
      return c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::kPath:
      return c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::kUserinfo:
      return c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}' ||
             c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
             c == '^' || c == '|';
  }
  return false;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // Without the unsigned cast, a byte above 0x7f could be negative and index outside the digit
    // table. Bytes are escaped one at a time: 0xC3 gives 12 and 3, written "%C3".
    auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands. "%41" gives 4 * 16 + 1 = 65,
    // the letter A. Output is not decoded again, so "%2541" ends as "%41".
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One IPv4 part: decimal, "0x" hexadecimal or "0" octal; nothing when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // A lone "0" stays decimal, and "0x" with no digits after it counts as zero. "08" is taken as
  // octal and fails on the 8.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    if (radix == 10 && is_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = value * radix + digit;
    // The cap lies above the largest limit ipv4_host uses, 2^32, so an oversized part is still
    // refused there, and one more multiplication by 16 fits in 64 bits.
    if (value > 0xffffffffULL * 256) value = 0xffffffffULL * 256;  // past any valid value; stays too big
  }
  return value;
}

// Returns at least one part, even for empty text, so callers may use back() at once. A trailing
// separator yields a final empty part: "1.2." gives "1", "2" and "".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// A host whose last label is a number is an IPv4 address, or invalid.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    // All digits is enough, even if the number is malformed: "a.09" counts as numeric here, and
    // ipv4_host then refuses it instead of letting it pass as a name.
    if (digits) return true;
  }
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> ipv4_host(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// "[...]" with the brackets stripped; written back compressed, in lower case.
std::optional<std::string> ipv6_host(std::string_view text) {
  std::array<std::uint16_t, 8> pieces{};
  int index = 0;
  // Index into the pieces where "::" stood, or -1 while none was seen; a second one is refused.
  int compress = -1;
  std::size_t i = 0;
  if (i < text.size() && text[i] == ':') {
    if (text.size() < 2 || text[1] != ':') return std::nullopt;
    i += 2;
    compress = 0;
  }
  while (i < text.size()) {
    if (index == 8) return std::nullopt;
    if (text[i] == ':') {
      // A colon at the start of a piece is the second half of "::", since the first was consumed
      // after the piece before it.
      if (compress >= 0) return std::nullopt;
      ++i;
      compress = index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && i < text.size() && is_hex(text[i])) {
      value = value * 16 + hex_value(text[i]);
      ++i;
      ++length;
    }
    if (length == 0) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
      // An IPv4 tail takes the last two pieces.
      if (index > 6) return std::nullopt;
      // Steps back over the digits just read as hexadecimal, because they are the first decimal
      // part of the IPv4 tail.
      std::size_t start = i - length;
      auto v4 = ipv4_host(text.substr(start));
      if (!v4) return std::nullopt;
      for (auto part : split(text.substr(start), '.')) {
        for (char c : part) {
          // ipv4_host also takes hexadecimal parts, so a tail such as "1.0x2.3.4" has to be
          // refused here.
          if (!is_digit(c)) return std::nullopt;
        }
      }
      unsigned a = 0, b = 0, c = 0, d = 0;
      std::sscanf(v4->c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
      pieces[index++] = static_cast<std::uint16_t>(a * 256 + b);
      pieces[index++] = static_cast<std::uint16_t>(c * 256 + d);
      i = text.size();
      break;
    }
    if (i < text.size()) {
      if (text[i] != ':') return std::nullopt;
      ++i;
      // A single colon at the end promises a piece that does not follow; "1::" passes because its
      // second colon is still unread here.
      if (i == text.size()) return std::nullopt;
    }
    pieces[index++] = static_cast<std::uint16_t>(value);
  }
  if (compress >= 0) {
    // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap. For
    // "1::2" index is 2 and compress is 1, so one swap puts the 2 into piece 7.
    int swaps = index - compress;
    index = 7;
    while (index != 0 && swaps > 0) {
      std::swap(pieces[index], pieces[compress + swaps - 1]);
      --index;
      --swaps;
    }
  } else if (index != 8) {
    return std::nullopt;
  }
  // The longest run of two or more zero pieces is written "::".
  int best = -1, best_length = 1;
  for (int start = 0; start < 8;) {
    int end = start;
    while (end < 8 && pieces[end] == 0) ++end;
    // Starting from a length of 1 leaves a single zero piece written out, and the strict
    // comparison keeps the first of two equally long runs.
    if (end - start > best_length) {
      best = start;
      best_length = end - start;
    }
    start = end == start ? start + 1 : end;
  }
  std::string out = "[";
  for (int k = 0; k < 8; ++k) {
    if (k == best) {
      // Past the start, the piece before has already written one colon, so one more completes
      // "::".
      out += k == 0 ? "::" : ":";
      k += best_length - 1;
      continue;
    }
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%x", pieces[k]);
    out += buffer;
    if (k != 7) out += ':';
  }
  return out + "]";
}

std::optional<std::string> parse_host(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '[') {
    if (text.back() != ']') return std::nullopt;
    return ipv6_host(text.substr(1, text.size() - 2));
  }
  // Decoding comes before the checks below, so an escaped separator such as "%2F" is refused as
  // '/' and cannot slip into the host.
  std::string decoded = percent_decode(text);
  std::string ascii;
  bool plain = true;
  for (char c : decoded) plain = plain && static_cast<unsigned char>(c) < 0x80;
  if (plain) {
    for (char c : decoded) ascii += lower(c);
  } else {
    // The conversion expects UTF-8. Validation with an explicit length also refuses an embedded
    // zero byte, at which c_str() would otherwise cut the name short.
    if (!g_utf8_validate(decoded.data(), static_cast<gssize>(decoded.size()), nullptr)) return std::nullopt;
    gchar* converted = g_hostname_to_ascii(decoded.c_str());
    if (converted == nullptr) return std::nullopt;
    for (const char* p = converted; *p; ++p) ascii += lower(*p);
    g_free(converted);
  }
  if (ascii.empty()) return std::nullopt;
  for (char ch : ascii) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' ||
        c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|') {
      return std::nullopt;
    }
  }
  if (ends_in_number(ascii)) return ipv4_host(ascii);
  return ascii;
}

// Escaped dots count as dots, so "%2e" cannot carry a dot segment past the path clean-up.
bool is_single_dot(std::string_view segment) { return segment == "." || segment == "%2e" || segment == "%2E"; }

bool is_double_dot(std::string_view segment) {
  if (segment.size() == 2) return segment == "..";
  std::string lowered;
  for (char c : segment) lowered += lower(c);
  return lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

std::string serialize_path(std::string_view path) {
  std::vector<std::string> segments;
  std::string normalized(path);
  for (char& c : normalized) {
    if (c == '\\') c = '/';
  }
  // The path always starts with "/"; the first split part is the empty text before it.
  auto parts = split(normalized, '/');
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string_view segment = parts[i];
    bool last = i + 1 == parts.size();
    if (is_double_dot(segment)) {
      // At the root there is nothing to remove, so surplus ".." segments vanish: "/../a" becomes
      // "/a".
      if (!segments.empty()) segments.pop_back();
      // The empty segment keeps the trailing slash: "/a/b/.." becomes "/a/", not "/a".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      append_encoded(encoded, segment, EncodeSet::kPath);
      segments.push_back(std::move(encoded));
    }
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out.empty() ? "/" : out;
}

}  // namespace

std::optional<std::string> parse_web_address(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // Tabs and line breaks are dropped anywhere in the text, even inside the scheme. The views below
  // point into this string, so it must not change after this loop.
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  std::size_t colon = 0;
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  while (colon < input.size() && (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon == input.size() || input[colon] != ':') return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) scheme += lower(input[i]);
  if (scheme != "http" && scheme != "https") return std::nullopt;

  std::string_view rest = std::string_view(input).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::size_t authority_end = rest.find_first_of("/\\?#");
  if (authority_end == std::string_view::npos) authority_end = rest.size();
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);

  std::string userinfo;
  // The last '@' ends the credentials; earlier ones belong to them and are escaped, so "a@b@host"
  // gives the user "a%40b".
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view credentials = authority.substr(0, at);
    std::size_t split_at = credentials.find(':');
    std::string username, password;
    append_encoded(username, credentials.substr(0, split_at), EncodeSet::kUserinfo);
    if (split_at != std::string_view::npos) {
      append_encoded(password, credentials.substr(split_at + 1), EncodeSet::kUserinfo);
    }
    // Empty credentials lose their separators: "@host" becomes "host", and "user:@host" becomes
    // "user@host".
    if (!username.empty() || !password.empty()) userinfo = username + (password.empty() ? "" : ":" + password) + "@";
    authority.remove_prefix(at + 1);
  }

  std::string_view host_text = authority;
  std::string_view port_text;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    // Colons inside brackets belong to an IPv6 host: "[::1]:8080" splits into "[::1]" and "8080".
    if (authority[i] == ':' && !in_brackets) {
      host_text = authority.substr(0, i);
      port_text = authority.substr(i + 1);
      break;
    }
  }
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  std::string port;
  if (!port_text.empty()) {
    std::uint32_t value = 0;
    for (char c : port_text) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so a long run of digits is refused before the value can
      // overflow. An empty port, as in "host:", is ignored.
      if (value > 65535) return std::nullopt;
    }
    // Compared by value, so "0443" on https is dropped as well.
    bool default_port = (scheme == "http" && value == 80) || (scheme == "https" && value == 443);
    if (!default_port) port = ":" + std::to_string(value);
  }

  std::size_t query_at = rest.find_first_of("?#");
  std::string path = serialize_path(rest.substr(0, query_at));
  std::string tail;
  if (query_at != std::string_view::npos) {
    std::string_view after = rest.substr(query_at);
    std::size_t hash = after.find('#');
    // A '#' that comes first means there is no query, and any later '?' belongs to the fragment.
    // For "?q#f" hash is 2, so one character is taken as the query.
    if (after.front() == '?') {
      tail += '?';
      append_encoded(tail, after.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
                     EncodeSet::kQuery);
    }
    if (hash != std::string_view::npos) {
      tail += '#';
      append_encoded(tail, after.substr(hash + 1), EncodeSet::kFragment);
    }
  }
  return scheme + "://" + userinfo + *host + port + path + tail;
}

}  // namespace lumenark::browser
