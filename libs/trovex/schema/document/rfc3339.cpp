/*
 * Turns date-time text into a DateTime by reading it once from left to right and refusing at the
 * first part that does not fit. Each number is range-checked before it is used, then date, time,
 * fraction and offset are combined into nanoseconds in 128-bit arithmetic. The checked parser
 * tells bad text from an instant out of range; the plain one drops that reason.
 */
#include "trovex/schema/document/rfc3339.h"

#include <cstdint>
#include <limits>

namespace trovex {
namespace {

// Holds a view, so the text must outlive it. The position only moves forward, and each read checks
// for the end first.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool at_end() const { return pos_ == text_.size(); }
  std::optional<char> peek() const {
    if (at_end()) return std::nullopt;
    return text_[pos_];
  }
  // Exactly `count` decimal digits.
  std::optional<int> digits(int count) {
    // A failure leaves the digits before it consumed, so callers give up rather than try again.
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end() || text_[pos_] < '0' || text_[pos_] > '9') return std::nullopt;
      value = value * 10 + (text_[pos_++] - '0');
    }
    return value;
  }
  // Moves only on a match, which lets optional parts such as the fraction be tried without harm.
  bool take(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool take_either(char a, char b) { return take(a) || take(b); }
  bool take_digit(int& digit) {
    if (at_end() || text_[pos_] < '0' || text_[pos_] > '9') return false;
    digit = text_[pos_++] - '0';
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table and must be 1 to 12; the parser checks it before calling.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

BasicResult<DateTime, Rfc3339Failure> parse_rfc3339_checked(std::string_view text) {
  constexpr Rfc3339Failure kInvalid = Rfc3339Failure::Invalid;
  Cursor in(text);
  const auto year = in.digits(4);
  if (!year || !in.take('-')) return kInvalid;
  const auto month = in.digits(2);
  if (!month || *month < 1 || *month > 12 || !in.take('-')) return kInvalid;
  const auto day = in.digits(2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return kInvalid;
  if (!in.take_either('T', 't')) return kInvalid;
  const auto hour = in.digits(2);
  if (!hour || *hour > 23 || !in.take(':')) return kInvalid;
  const auto minute = in.digits(2);
  if (!minute || *minute > 59 || !in.take(':')) return kInvalid;
  const auto second = in.digits(2);
  // A leap second (60) has no place on the engine's time line; such a text stays a string.
  if (!second || *second > 59) return kInvalid;

  int64_t nanos = 0;
  if (in.take('.')) {
    int digit = 0;
    int count = 0;
    while (in.take_digit(digit)) {
      // ".5" gives 5 with a count of 1, and eight multiplications then make 500'000'000. Digits
      // past the ninth are still consumed but not added.
      if (count < 9) nanos = nanos * 10 + digit;
      ++count;
    }
    if (count == 0) return kInvalid;
    for (; count < 9; ++count) nanos *= 10;
  }

  int64_t offset_seconds = 0;
  if (!in.take_either('Z', 'z')) {
    const auto sign = in.peek();
    if (!sign || (*sign != '+' && *sign != '-')) return kInvalid;
    in.take(*sign);
    const auto offset_hours = in.digits(2);
    if (!offset_hours || *offset_hours > 23 || !in.take(':')) return kInvalid;
    const auto offset_minutes = in.digits(2);
    if (!offset_minutes || *offset_minutes > 59) return kInvalid;
    offset_seconds = (*offset_hours * 3600 + *offset_minutes * 60) * (*sign == '-' ? -1 : 1);
  }
  if (!in.at_end()) return kInvalid;

  // Exact in 128 bits; an instant that 64-bit nanoseconds cannot hold is refused, not wrapped.
  const int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  // The offset is subtracted because local time is UTC plus offset: 1970-01-01T00:00:00+01:00 is
  // second -3600. The fraction always adds, also before 1970: 1969-12-31T23:59:59.5Z is -1 s plus
  // 500'000'000 ns, so -500'000'000.
  const __int128 seconds = static_cast<__int128>(days) * 86400 + *hour * 3600 + *minute * 60 + *second - offset_seconds;
  const __int128 total = seconds * 1'000'000'000 + nanos;
  if (total < std::numeric_limits<int64_t>::min() || total > std::numeric_limits<int64_t>::max()) {
    return Rfc3339Failure::OutOfRange;
  }
  return DateTime{static_cast<int64_t>(total)};
}

std::optional<DateTime> parse_rfc3339(std::string_view text) {
  BasicResult<DateTime, Rfc3339Failure> parsed = parse_rfc3339_checked(text);
  if (!parsed.ok()) return std::nullopt;
  return parsed.value();
}

}  // namespace trovex
