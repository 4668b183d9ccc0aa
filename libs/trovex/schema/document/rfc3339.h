// RFC 3339 date-time text ("2024-01-02T03:04:05.5+01:00") to the engine's DateTime. Our own
// parser: the grammar is small and fixed, and the instant is computed exactly in 128 bits.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "trovex-common/basic_result.h"
#include "trovex-common/date_time.h"

namespace trovex {

// The UTC instant of a complete RFC 3339 date-time (date, 'T', time with optional fraction, then
// 'Z' or a numeric offset; 't' and 'z' accepted as the RFC allows). None for any other text, for
// calendar dates that do not exist, and for instants outside the signed 64-bit nanosecond range
// (about years 1677 to 2262), which DateTime cannot hold. Fraction digits past the ninth are
// truncated.
std::optional<DateTime> parse_rfc3339(std::string_view text);

// Why a text gave no instant: not an RFC 3339 date-time (or a calendar date that does not exist),
// or a real date-time whose instant lies outside the signed 64-bit nanosecond range.
enum class Rfc3339Failure : uint8_t { Invalid = 1, OutOfRange };

// parse_rfc3339 with the reason of a refusal.
BasicResult<DateTime, Rfc3339Failure> parse_rfc3339_checked(std::string_view text);

}  // namespace trovex
