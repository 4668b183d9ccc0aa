#include "trovex-query-grammar/decimal_text.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace trovex {

namespace {

std::string_view drop_plus(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return text;
}

// Whether the significand of an out-of-range number has a non-zero digit before any exponent
// makes it tiny: "1e999" overflows, "0.000…01" and "1e-999" underflow.
bool overflowed(std::string_view text) {
  const size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) return text.size() > e + 1 && text[e + 1] != '-';
  for (char c : text) {
    if (c == '.') return false;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

}  // namespace

std::optional<double> parse_decimal_f64(std::string_view text) {
  text = drop_plus(text);
  // from_chars takes no sign but "-"; a second "+" or "-+" is not a number.
  if (text.empty() || text.front() == '+' || (text.size() > 1 && text[0] == '-' && text[1] == '+')) {
    return std::nullopt;
  }
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    const bool negative = text.front() == '-';
    const double magnitude = overflowed(negative ? text.substr(1) : text) ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::optional<uint32_t> parse_decimal_u32(std::string_view text) {
  text = drop_plus(text);
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace trovex
