// The terms a query text stands for, type by type: the term builders of the query side, the
// strict readers of number, date, Base64 and IP address texts, and JSON path terms with their
// typed leaf values. Terms are new values owned by the caller. Pure functions; any thread.
//
// Number texts are read with std::from_chars after one leading "+" is dropped, never with the
// locale's strtod. A JSON path segment may not hold U+0000 or U+0001: in a term those bytes end
// the path and separate segments, so such a path could stand for another path; it is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trovex-common/basic_result.h"
#include "trovex/queryparser/query_text_error.h"
#include "trovex/schema/term.h"

namespace trovex {

// Builders (field, then the value).
Term term_from_u64(Field field, uint64_t value);
Term term_from_i64(Field field, int64_t value);
Term term_from_f64(Field field, double value);
Term term_from_bool(Field field, bool value);
Term term_from_date(Field field, int64_t timestamp_nanos);
// Five 0x00 bytes (field 0, type 0x00) with room for `capacity` more; the user overwrites the
// header and appends the value.
std::vector<uint8_t> term_with_capacity(size_t capacity);

// Number texts: the whole text must match, without white space or separators.
// Unsigned: an optional "+", then ASCII digits.
BasicResult<uint64_t, NumberTextFailure> parse_unsigned_decimal(std::string_view text);
// Signed: an optional "+" or "-", then ASCII digits.
BasicResult<int64_t, NumberTextFailure> parse_signed_decimal(std::string_view text);
// An optional sign, digits with an optional point (one digit at least), an optional exponent;
// or inf, infinity, nan in any letter case. Fails with Empty or NotANumber.
BasicResult<double, NumberTextFailure> parse_float_text(std::string_view text);

// The instant of an RFC 3339 date-time in nanoseconds since 1970-01-01 UTC, or the BadDate
// reason: "not an RFC 3339 date-time with an offset" or "outside the range of 64-bit
// nanoseconds (1677-09-21 to 2262-04-11 UTC)".
BasicResult<int64_t, std::string> parse_query_date(std::string_view text);
// Truncated toward zero to a whole second.
int64_t truncate_to_whole_second(int64_t timestamp_nanos);

// RFC 4648 Base64 with "+", "/" and "=" padding, the length a multiple of four. The reason on
// failure names the offending offset.
BasicResult<std::vector<uint8_t>, std::string> decode_base64(std::string_view text);

// 16 address bytes of an IPv4 address in dotted decimal (IPv4-mapped: ten 0x00, two 0xFF, the
// four bytes) or of an IPv6 address; the reason on failure.
BasicResult<std::array<uint8_t, 16>, std::string> parse_ip_address(std::string_view text);

// The JSON path term prefix: the field, type 0x6A, the segments of `json_path` joined by 0x01
// (with expand_dots, dots inside segments become 0x01 too), then 0x00. Unsupported when a
// segment holds U+0000 or U+0001.
BasicResult<Term, QueryTextError> json_path_term(Field field, std::string_view json_path, bool expand_dots);

// The typed JSON value the whole text reads as (date, i64, u64, f64, bool, in this order of
// preference) appended to a copy of `prefix` as a type byte and 8 value bytes; none for any other
// text, and for a date outside the 64-bit nanosecond range. REQUIRES: `prefix` from json_path_term.
std::optional<Term> json_object_literals(const Term& prefix, std::string_view text, bool whole_seconds_only);

// A copy of `prefix` followed by 0x73 and the text: a JSON text leaf.
Term json_text_term(const Term& prefix, std::string_view text);

}  // namespace trovex
