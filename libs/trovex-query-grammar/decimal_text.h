// Locale-free reading of the decimal numbers that query text holds (boosts, slops, typed
// values): std::from_chars after dropping one leading "+", never strtod, whose decimal point
// follows the process locale. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace trovex {

// The correctly rounded f64 of a whole decimal text ("12", "-1.5e3", "+2"); a value beyond the
// f64 range reads as an infinity of its sign, one too small as a zero of its sign. None when the
// text is not entirely a number. "inf", "infinity" and "nan" read as from_chars reads them.
std::optional<double> parse_decimal_f64(std::string_view text);

// The u32 of a whole decimal text; none when it is not one or does not fit.
std::optional<uint32_t> parse_decimal_u32(std::string_view text);

}  // namespace trovex
