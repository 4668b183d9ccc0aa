/*
 * Reads query texts strictly into numbers, dates, bytes and IP addresses, and lays out the terms
 * that hold such values. The readers check the syntax of the whole text and return either a value
 * or a reason. For JSON, json_path_term must run first: its result is the prefix to which
 * json_object_literals or json_text_term appends a type byte and a value. Both work on a copy, so
 * one prefix can serve many terms.
 */
#include "trovex/queryparser/typed_terms.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "trovex-common/debug_text.h"
#include "trovex-query-grammar/decimal_text.h"
#include "trovex/schema/document/rfc3339.h"
#include "trovex/schema/json_path.h"

namespace trovex {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// False for empty text, which is how a lone "+" or "-" and an exponent without digits get refused
// by the callers.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Only `text` is folded, and only ASCII letters; `lower` must already be in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Digits with an optional point, at least one digit, then an optional exponent.
bool is_float_syntax(std::string_view text) {
  // Drops one sign at most; a second one, as in "+-1", then fails for want of a digit.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity") ||
      equals_ignoring_case(text, "nan")) {
    return true;
  }
  size_t i = 0;
  // Counts digits on both sides of the point together, so "5." and ".5" pass while "." fails.
  size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!all_digits(text.substr(i))) return false;
    i = text.size();
  }
  // Anything left over refuses the text: "1.5x" stops at index 3 of 4.
  return i == text.size();
}

// Most significant byte first, so that comparing the bytes orders terms as their unsigned values:
// 258 is written as six 0x00 bytes, then 0x01 0x02.
void append_u64_be(Term& term, uint64_t value) {
  std::array<uint8_t, 8> bytes;
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
  term.append_bytes(bytes);
}

// Adds nine bytes to a copy of the prefix. The caller must pass signed and floating values already
// mapped to their unsigned image.
Term typed_json_term(const Term& prefix, TermType type, uint64_t image) {
  Term term = prefix;
  term.append_byte(static_cast<uint8_t>(type));
  append_u64_be(term, image);
  return term;
}

// The 6-bit value of a symbol, for instance 26 for 'a' and 52 for '0'. Other characters give -1,
// "=" included, so padding in the wrong place is refused.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (is_digit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Term term_from_u64(Field field, uint64_t value) { return term_from_field_u64(field, value); }
Term term_from_i64(Field field, int64_t value) { return term_from_field_i64(field, value); }
Term term_from_f64(Field field, double value) { return term_from_field_f64(field, value); }
Term term_from_bool(Field field, bool value) { return term_from_field_bool(field, value); }
Term term_from_date(Field field, int64_t timestamp_nanos) { return term_from_field_date(field, DateTime{timestamp_nanos}); }

std::vector<uint8_t> term_with_capacity(size_t capacity) {
  std::vector<uint8_t> bytes;
  // Reserving the header as well lets the later resize and `capacity` appended bytes fit in one
  // allocation.
  bytes.reserve(kTermHeaderBytes + capacity);
  bytes.resize(kTermHeaderBytes, 0);
  return bytes;
}

BasicResult<uint64_t, NumberTextFailure> parse_unsigned_decimal(std::string_view text) {
  if (text.empty()) return NumberTextFailure::Empty;
  // "+" alone leaves an empty text and fails as NotADigit, while a text empty from the start fails
  // as Empty.
  if (text.front() == '+') text.remove_prefix(1);
  if (!all_digits(text)) return NumberTextFailure::NotADigit;
  uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits are already checked, so range is the failure to expect here: 18446744073709551616
  // is one too large.
  if (ec == std::errc::result_out_of_range) return NumberTextFailure::TooLarge;
  if (ec != std::errc() || ptr != text.data() + text.size()) return NumberTextFailure::NotADigit;
  return value;
}

BasicResult<int64_t, NumberTextFailure> parse_signed_decimal(std::string_view text) {
  if (text.empty()) return NumberTextFailure::Empty;
  // Taken before the "+" is dropped. For "+-5" it is false, so the digit check below sees the "-"
  // and refuses the text; taken afterwards, the text would read as -5.
  const bool negative = text.front() == '-';
  // from_chars takes a "-" but no "+"; one sign at most.
  if (text.front() == '+') text.remove_prefix(1);
  if (!all_digits(negative ? text.substr(1) : text)) return NumberTextFailure::NotADigit;
  int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The sign tells which end was passed: 9223372036854775808 is TooLarge, -9223372036854775809 is
  // TooSmall.
  if (ec == std::errc::result_out_of_range) return negative ? NumberTextFailure::TooSmall : NumberTextFailure::TooLarge;
  if (ec != std::errc() || ptr != text.data() + text.size()) return NumberTextFailure::NotADigit;
  return value;
}

BasicResult<double, NumberTextFailure> parse_float_text(std::string_view text) {
  if (text.empty()) return NumberTextFailure::Empty;
  // The syntax check decides which spellings are accepted, before the conversion sees the text.
  if (!is_float_syntax(text)) return NumberTextFailure::NotANumber;
  const std::optional<double> value = parse_decimal_f64(text);
  if (!value) return NumberTextFailure::NotANumber;
  return *value;
}

BasicResult<int64_t, std::string> parse_query_date(std::string_view text) {
  BasicResult<DateTime, Rfc3339Failure> parsed = parse_rfc3339_checked(text);
  if (parsed.ok()) return parsed->timestamp_nanos;
  // Kept apart from the syntax failures, because such a date is well formed but does not fit the
  // timestamp.
  if (parsed.error() == Rfc3339Failure::OutOfRange) {
    return std::string("outside the range of 64-bit nanoseconds (1677-09-21 to 2262-04-11 UTC)");
  }
  return std::string("not an RFC 3339 date-time with an offset");
}

int64_t truncate_to_whole_second(int64_t timestamp_nanos) {
  // The remainder takes the sign of the timestamp, so times before 1970 move forward:
  // -1'500'000'000 becomes -1'000'000'000. The result moves toward zero and cannot overflow.
  return timestamp_nanos - timestamp_nanos % kNanosPerSecond;
}

BasicResult<std::vector<uint8_t>, std::string> decode_base64(std::string_view text) {
  // Empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return "invalid length " + std::to_string(text.size()) + ", not a multiple of 4";
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  // Tested apart from the last character. In "AB=C" this counts one padding symbol, but the "=" at
  // offset 2 is still read as data and refused.
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t buffer = 0;
  const size_t data_length = text.size() - padding;
  for (size_t i = 0; i < data_length; ++i) {
    const int value = base64_value(text[i]);
    if (value < 0) return "invalid symbol at offset " + std::to_string(i);
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    // Four symbols fill 24 bits, which are three bytes. The buffer then restarts, so after the
    // loop it holds only the symbols of an incomplete last group.
    if (i % 4 == 3) {
      out.push_back(static_cast<uint8_t>(buffer >> 16));
      out.push_back(static_cast<uint8_t>(buffer >> 8));
      out.push_back(static_cast<uint8_t>(buffer));
      buffer = 0;
    }
  }
  // The last group: two symbols give one byte, three give two; the unused low bits must be zero
  // so that one byte string has one text.
  if (padding == 2) {
    // Two symbols hold 12 bits, of which 8 are data. "TQ==" gives 1232, whose low four bits are
    // zero, and so the byte 77; "TR==" gives 1233 and is refused.
    if ((buffer & 0xF) != 0) return "invalid last symbol at offset " + std::to_string(data_length - 1);
    out.push_back(static_cast<uint8_t>(buffer >> 4));
  } else if (padding == 1) {
    // Three symbols hold 18 bits, of which 16 are data: "TWE=" gives 79236, and so the bytes 77
    // and 97.
    if ((buffer & 0x3) != 0) return "invalid last symbol at offset " + std::to_string(data_length - 1);
    out.push_back(static_cast<uint8_t>(buffer >> 10));
    out.push_back(static_cast<uint8_t>(buffer >> 2));
  }
  return out;
}

BasicResult<std::array<uint8_t, 16>, std::string> parse_ip_address(std::string_view text) {
  std::array<uint8_t, 16> address{};
  // inet_pton reads a C string: a NUL inside would cut the text short.
  if (text.find('\0') != std::string_view::npos || text.size() > 64) {
    return std::string("invalid IP address syntax");
  }
  // A string_view need not end in a NUL, which inet_pton needs.
  const std::string c_text(text);
  in_addr v4{};
  if (inet_pton(AF_INET, c_text.c_str(), &v4) == 1) {
    address[10] = 0xFF;
    address[11] = 0xFF;
    // inet_pton writes network byte order, so the bytes are copied without swapping.
    std::memcpy(address.data() + 12, &v4, 4);
    return address;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, c_text.c_str(), &v6) == 1) {
    std::memcpy(address.data(), &v6, 16);
    return address;
  }
  return std::string("invalid IP address syntax");
}

BasicResult<Term, QueryTextError> json_path_term(Field field, std::string_view json_path, bool expand_dots) {
  const std::vector<std::string> segments = json_path_segments(json_path);
  for (const std::string& segment : segments) {
    // The explicit length is needed: the literal starts with a NUL, and without it the set would
    // be empty and nothing would be refused.
    if (segment.find_first_of(std::string_view("\x00\x01", 2)) != std::string::npos) {
      return QueryTextError::unsupported("Json path segment holds U+0000 or U+0001: " + debug_quote(json_path));
    }
  }
  Term term(field, TermType::Json);
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) term.append_byte(0x01);
    // With expand_dots, the one segment "a.b" and the two segments "a" and "b" give the same
    // bytes: 0x61 0x01 0x62.
    for (char c : segments[i]) term.append_byte(expand_dots && c == '.' ? 0x01 : static_cast<uint8_t>(c));
  }
  // Ends the path, so that the type byte appended next cannot be taken for part of a segment.
  term.append_byte(0x00);
  return term;
}

// The order of the attempts matters, since one text can suit several types and the first match is
// returned.
std::optional<Term> json_object_literals(const Term& prefix, std::string_view text, bool whole_seconds_only) {
  if (BasicResult<DateTime, Rfc3339Failure> date = parse_rfc3339_checked(text); date.ok()) {
    int64_t nanos = date->timestamp_nanos;
    if (whole_seconds_only) nanos = truncate_to_whole_second(nanos);
    return typed_json_term(prefix, TermType::Date, i64_to_u64(nanos));
  }
  if (BasicResult<int64_t, NumberTextFailure> i64 = parse_signed_decimal(text); i64.ok()) {
    return typed_json_term(prefix, TermType::I64, i64_to_u64(*i64));
  }
  // Reached by integers beyond the signed range, from 9223372036854775808 to 18446744073709551615;
  // smaller ones have already become I64 terms.
  if (BasicResult<uint64_t, NumberTextFailure> u64 = parse_unsigned_decimal(text); u64.ok()) {
    return typed_json_term(prefix, TermType::U64, *u64);
  }
  // Integers too large for 64 bits also come this far, as do "inf" and "nan".
  if (BasicResult<double, NumberTextFailure> f64 = parse_float_text(text); f64.ok()) {
    return typed_json_term(prefix, TermType::F64, f64_to_u64(*f64));
  }
  // A bool takes eight value bytes like the other types, the last one being 0 or 1.
  if (text == "true" || text == "false") return typed_json_term(prefix, TermType::Bool, text == "true" ? 1 : 0);
  return std::nullopt;
}

// No length or end mark follows the text, so it must be the last part of the term.
Term json_text_term(const Term& prefix, std::string_view text) {
  Term term = prefix;
  term.append_byte(static_cast<uint8_t>(TermType::Str));
  term.append_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return term;
}

}  // namespace trovex
