// DateTime: the engine's instant, a signed 64-bit count of nanoseconds since
// 1970-01-01T00:00:00 UTC, with its conversion from a calendar date-time and its RFC 3339
// debug text. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace trovex {

struct DateTime {
  int64_t timestamp_nanos = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// A calendar date-time in the proleptic Gregorian calendar with its offset from UTC.
struct OffsetDateTime {
  int32_t year = 1970;
  uint16_t day_of_year = 1;  // 1 .. 366
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint32_t nanosecond = 0;
  int8_t offset_hours = 0;
  int8_t offset_minutes = 0;
  int8_t offset_seconds = 0;
};

// Days from 1970-01-01 to year-month-day (proleptic Gregorian); month 1 .. 12, day 1 .. 31.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

// Exact while the instant fits 64-bit nanoseconds (about 1678 to 2262); wraps around outside.
DateTime date_time_to_timestamp_nanos(const OffsetDateTime& date_time);

// "1970-01-01T00:00:00.5Z": the fraction only when not zero, nine digits with trailing zeros
// removed. None for years outside 0 .. 9999.
std::optional<std::string> date_time_debug_fmt(DateTime date_time);

}  // namespace trovex
