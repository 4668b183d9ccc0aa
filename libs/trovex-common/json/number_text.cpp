/*
 * Lets std::to_chars choose the shortest digits that read back to the same double, then lays them
 * out by hand. NaN, the infinities and both zeros return early, so the layout code sees only
 * finite magnitudes above zero, held as a string of digits and a decimal exponent.
 */
#include "trovex-common/json/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace trovex {

std::string format_f64_shortest(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  // The sign bit is tested because -0.0 < 0 is false and the minus would be lost.
  if (std::signbit(value)) out.push_back('-');
  const double magnitude = std::fabs(value);
  if (magnitude == 0) return out + "0.0";

  // Shortest round-trip digits and decimal exponent: "d.ddde+XX".
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t e_at = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  // The exponent text looks like "+16" or "-07"; atoi drops the plus and the leading zero.
  const int exponent = std::atoi(std::string(scientific.substr(e_at + 1)).c_str());

  if (magnitude >= 1e16 || magnitude < 1e-4) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out += "e" + std::to_string(exponent);
    return out;
  }
  const int digit_count = static_cast<int>(digits.size());
  if (exponent >= 0) {
    // 123.456 has digits 123456 and exponent 2, so the point follows the third digit. 1e15 has the
    // single digit 1 and gets 15 zeros, then ".0".
    const int integer_digits = exponent + 1;
    if (digit_count <= integer_digits) {
      out += digits;
      out.append(static_cast<size_t>(integer_digits - digit_count), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<size_t>(integer_digits));
      out.push_back('.');
      out.append(digits, static_cast<size_t>(integer_digits), std::string::npos);
    }
  } else {
    out += "0.";
    // 0.0001 has exponent -4, which gives three zeros before its digit.
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

}  // namespace trovex
