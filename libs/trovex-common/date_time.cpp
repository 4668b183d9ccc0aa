/*
 * Converts between calendar fields and a nanosecond count, going through a day number relative to
 * 1970-01-01. Encoding builds days, then seconds, then nanoseconds; the debug text peels them off
 * in reverse. Both directions round down rather than towards zero, so instants before 1970 keep a
 * non-negative time of day.
 */
#include "trovex-common/date_time.h"

#include <cstdio>

namespace trovex {
namespace {

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of days_from_civil. Day 0 becomes 719468: era 4, day 135080 of the era, year 369 of the
// era, day 306 counted from March 1st, which is January 1st, 1970.
CivilDate civil_from_days(int64_t z) {
  z += 719468;
  // Division truncates towards zero, so negative days are shifted first to get the floor: -1
  // belongs to era -1, not 0.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0; five of them starting there span 153 days, which gives the month
  // lengths without a table.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

}  // namespace

// Days from 1970-01-01 to year-month-day (proleptic Gregorian), by the era-based civil
// calendar method: eras of 400 years start on March 1st so leap days fall at an era's end.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

DateTime date_time_to_timestamp_nanos(const OffsetDateTime& t) {
  const int64_t days = days_from_civil(t.year, 1, 1) + (t.day_of_year - 1);
  // The offset is subtracted to reach UTC: 02:00 at +2 hours is 00:00.
  const int64_t seconds = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second -
                          (t.offset_hours * 3600 + t.offset_minutes * 60 + t.offset_seconds);
  // Unsigned arithmetic wraps where the instant does not fit, instead of overflowing.
  const uint64_t nanos = static_cast<uint64_t>(seconds) * 1'000'000'000ULL + t.nanosecond;
  return DateTime{static_cast<int64_t>(nanos)};
}

std::optional<std::string> date_time_debug_fmt(DateTime date_time) {
  const int64_t nanos = date_time.timestamp_nanos;
  int64_t seconds = nanos / 1'000'000'000;
  int64_t fraction = nanos % 1'000'000'000;
  // Moves a negative remainder into range: -1 ns becomes second -1 with fraction 999999999, later
  // shown as 23:59:59.999999999 on 1969-12-31.
  if (fraction < 0) {
    fraction += 1'000'000'000;
    seconds -= 1;
  }
  int64_t days = seconds / 86400;
  int64_t second_of_day = seconds % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    days -= 1;
  }
  const CivilDate date = civil_from_days(days);
  if (date.year < 0 || date.year > 9999) return std::nullopt;
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year),
                        date.month, date.day, static_cast<int>(second_of_day / 3600),
                        static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60));
  std::string text(buffer, static_cast<size_t>(n));
  if (fraction != 0) {
    // Zero padding keeps the place value: 5000000 ns prints as 005000000 and is trimmed to "005".
    n = std::snprintf(buffer, sizeof buffer, "%09d", static_cast<int>(fraction));
    std::string digits(buffer, static_cast<size_t>(n));
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + "Z";
}

}  // namespace trovex
