/*
 * Pins down the exact bytes that typed values become inside a search term, and which texts the
 * parsers for numbers, dates, base64 and IP addresses accept. Most tests are tables: a loop runs
 * one function over the rows and compares the result or the failure reason. Terms are compared as
 * hex text, so an expected value reads as field, type code and value side by side. The JSON test
 * comes last and joins both halves, since a literal there is first parsed and then appended to a
 * path term.
 */
#include "trovex/queryparser/typed_terms.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace trovex {
namespace {

// Writes two lowercase digits per byte, high half first, so 0x0a becomes "0a" and leading zeros
// stay visible. An empty span gives an empty string.
std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::string hex(const Term& term) { return hex(term.as_bytes()); }

// Shows up as the leading "00000003" of the expected terms: the field id takes four bytes,
// big-endian.
constexpr Field kField(3);

// After the field come a one-byte type code and the value, big-endian so that byte order follows
// numeric order. Signed integers get their top bit flipped: -1 becomes 7fff..., just below 0 at
// 8000.... Non-negative floats also get the top bit set, while negative ones have all bits
// inverted: -1.0 is bff0... in IEEE form and becomes 400fffff....
TEST(TypedTerms, GoldenBytes) {
  struct Case {
    std::string name;
    Term term;
    std::string bytes;
  };
  const Case cases[] = {
      {"text", term_from_field_text(kField, "ab"), "00000003" "73" "6162"},
      {"u64 7", term_from_u64(kField, 7), "00000003" "75" "0000000000000007"},
      {"i64 -1", term_from_i64(kField, -1), "00000003" "69" "7fffffffffffffff"},
      {"i64 0", term_from_i64(kField, 0), "00000003" "69" "8000000000000000"},
      {"f64 0.0", term_from_f64(kField, 0.0), "00000003" "66" "8000000000000000"},
      {"f64 -0.0", term_from_f64(kField, -0.0), "00000003" "66" "7fffffffffffffff"},
      {"f64 1.0", term_from_f64(kField, 1.0), "00000003" "66" "bff0000000000000"},
      {"f64 -1.0", term_from_f64(kField, -1.0), "00000003" "66" "400fffffffffffff"},
      {"bool true", term_from_bool(kField, true), "00000003" "6f" "0000000000000001"},
      {"date -1ns", term_from_date(kField, -1), "00000003" "64" "7fffffffffffffff"},
      {"ipv4 mapped", ip_addr_term(kField, parse_ip_address("1.2.3.4").value()),
       "00000003" "70" "00000000000000000000ffff01020304"},
      {"ipv4 mapped written as v6", ip_addr_term(kField, parse_ip_address("::ffff:1.2.3.4").value()),
       "00000003" "70" "00000000000000000000ffff01020304"},
      {"ipv6", ip_addr_term(kField, parse_ip_address("2001:db8::1").value()),
       "00000003" "70" "20010db8000000000000000000000001"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(c.term), c.bytes) << c.name;
  // Capacity counts value bytes only: the new term already holds five zero bytes for field and
  // type code, so room for 8 more needs at least 13.
  EXPECT_EQ(hex(term_with_capacity(8)), "0000000000");
  EXPECT_GE(term_with_capacity(8).capacity(), 13u);
}

TEST(TypedTerms, NumberTextsAndTheirReasons) {
  using F = NumberTextFailure;
  // A row without a value expects a failure; in a row with one, the failure column is not read.
  struct UnsignedCase {
    std::string text;
    std::optional<uint64_t> value;
    F failure;
  };
  // The last row is too large before its "x" is reached, yet expects NotADigit: a bad character
  // anywhere outranks overflow.
  const UnsignedCase unsigned_cases[] = {
      {"0", 0, F::None},
      {"+42", 42, F::None},
      {"18446744073709551615", std::numeric_limits<uint64_t>::max(), F::None},
      {"18446744073709551616", std::nullopt, F::TooLarge},
      {"", std::nullopt, F::Empty},
      {"+", std::nullopt, F::NotADigit},
      {"-1", std::nullopt, F::NotADigit},
      {"++1", std::nullopt, F::NotADigit},
      {" 1", std::nullopt, F::NotADigit},
      {"1_000", std::nullopt, F::NotADigit},
      {"99999999999999999999x", std::nullopt, F::NotADigit},
  };
  for (const UnsignedCase& c : unsigned_cases) {
    const auto got = parse_unsigned_decimal(c.text);
    if (c.value) {
      // ASSERT rather than EXPECT, because the next line dereferences the result and must not run
      // on a failed one.
      ASSERT_TRUE(got.ok()) << c.text;
      EXPECT_EQ(*got, *c.value) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error(), c.failure) << c.text;
    }
  }
  struct SignedCase {
    std::string text;
    std::optional<int64_t> value;
    F failure;
  };
  // The two limits differ by one: 9223372036854775808 is accepted with a minus sign and too large
  // without it. At most one sign may lead.
  const SignedCase signed_cases[] = {
      {"-9223372036854775808", std::numeric_limits<int64_t>::min(), F::None},
      {"+9223372036854775807", std::numeric_limits<int64_t>::max(), F::None},
      {"9223372036854775808", std::nullopt, F::TooLarge},
      {"-9223372036854775809", std::nullopt, F::TooSmall},
      {"-", std::nullopt, F::NotADigit},
      {"+-1", std::nullopt, F::NotADigit},
      {"--1", std::nullopt, F::NotADigit},
      {"", std::nullopt, F::Empty},
  };
  for (const SignedCase& c : signed_cases) {
    const auto got = parse_signed_decimal(c.text);
    if (c.value) {
      ASSERT_TRUE(got.ok()) << c.text;
      EXPECT_EQ(*got, *c.value) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error(), c.failure) << c.text;
    }
  }
  struct FloatCase {
    std::string text;
    bool ok;
  };
  // Digits on one side of the point are enough, but an exponent needs its own. "1e999" is accepted
  // although it exceeds the largest double; hex and "nan(1)", which strtod would take, are
  // refused.
  const FloatCase float_cases[] = {
      {"1.5", true},   {"+1.5", true},  {"-.5", true},  {"5.", true},    {"1e3", true},    {"1E-3", true},
      {"INF", true},   {"-Infinity", true}, {"NaN", true}, {"1e999", true},
      {".", false},    {"e5", false},   {"1e", false},  {"1e+", false},  {"nan(1)", false}, {"0x10", false},
      {"1,5", false},  {"+-1", false},  {"1.5 ", false}, {"infinit", false},
  };
  for (const FloatCase& c : float_cases) EXPECT_EQ(parse_float_text(c.text).ok(), c.ok) << c.text;
  EXPECT_EQ(parse_float_text("").error(), F::Empty);
  EXPECT_EQ(parse_float_text("x").error(), F::NotANumber);
  EXPECT_EQ(*parse_float_text("-2.5e1"), -25.0);
}

TEST(TypedTerms, DatesOutsideTheNanosecondRangeAreRefusedWithTheirOwnReason) {
  // Results are nanoseconds since 1970 in UTC, so 1.5 seconds is 1'500'000'000. The next two rows
  // are the very ends of int64_t, both still accepted.
  EXPECT_EQ(*parse_query_date("1970-01-01T00:00:01.5+00:00"), 1'500'000'000);
  EXPECT_EQ(*parse_query_date("2262-04-11T23:47:16.854775807Z"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(*parse_query_date("1677-09-21T00:12:43.145224192Z"), std::numeric_limits<int64_t>::min());
  const std::string out_of_range = "outside the range of 64-bit nanoseconds (1677-09-21 to 2262-04-11 UTC)";
  // One nanosecond past either end is refused. The later rows use offsets that push the UTC time
  // beyond year 9999 or before year 0, which must still be reported as a range failure.
  EXPECT_EQ(parse_query_date("2262-04-11T23:47:16.854775808Z").error(), out_of_range);
  EXPECT_EQ(parse_query_date("1677-09-21T00:12:43.145224191Z").error(), out_of_range);
  EXPECT_EQ(parse_query_date("9999-12-31T23:59:59-23:59").error(), out_of_range);
  EXPECT_EQ(parse_query_date("0000-01-01T00:00:00+23:59").error(), out_of_range);
  // A well-formed date whose day does not exist gets the same reason as a missing offset.
  EXPECT_EQ(parse_query_date("2024-02-30T00:00:00Z").error(), "not an RFC 3339 date-time with an offset");
  EXPECT_EQ(parse_query_date("2024-01-01T00:00:00").error(), "not an RFC 3339 date-time with an offset");
  // Toward zero, also before 1970.
  EXPECT_EQ(truncate_to_whole_second(1'999'999'999), 1'000'000'000);
  // Rounding down would give -2 seconds here; truncation gives -1.
  EXPECT_EQ(truncate_to_whole_second(-1'500'000'000), -1'000'000'000);
}

TEST(TypedTerms, Base64) {
  EXPECT_EQ(hex(decode_base64("").value()), "");
  EXPECT_EQ(hex(decode_base64("AQ==").value()), "01");
  EXPECT_EQ(hex(decode_base64("AQI=").value()), "0102");
  EXPECT_EQ(hex(decode_base64("+/8A").value()), "fbff00");
  // Padding is required, and '-' from the URL alphabet is refused. "AR==" fails because R is
  // 010001: its top two bits complete the byte and the four left over must be zero, as they are in
  // Q, 010000.
  EXPECT_EQ(decode_base64("AQ").error(), "invalid length 2, not a multiple of 4");
  EXPECT_EQ(decode_base64("A-==").error(), "invalid symbol at offset 1");
  EXPECT_EQ(decode_base64("A=Q=").error(), "invalid symbol at offset 1");
  EXPECT_EQ(decode_base64("====").error(), "invalid symbol at offset 0");
  EXPECT_EQ(decode_base64("AR==").error(), "invalid last symbol at offset 1");
}

TEST(TypedTerms, IpAddressTexts) {
  for (const char* text : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", " 1.2.3.4", "::g", "fe80::1%eth0", ""}) {
    EXPECT_EQ(parse_ip_address(text).error(), "invalid IP address syntax") << text;
  }
  // The explicit length of 8 keeps the trailing NUL in the view; a plain C string would end before
  // it and parse as a valid address.
  EXPECT_FALSE(parse_ip_address(std::string_view("1.2.3.4\0", 8)).ok());
}

TEST(TypedTerms, JsonPathTerms) {
  const auto path_bytes = [](std::string_view path, bool expand_dots) {
    return hex(json_path_term(kField, path, expand_dots).value());
  };
  // An unescaped dot becomes the separator 01, and 00 ends the path. An escaped dot stays a
  // literal 2e unless dots are expanded, when it separates too. Empty segments are kept, so ".a."
  // has a separator on both sides.
  EXPECT_EQ(path_bytes("a.b", false), "00000003" "6a" "610162" "00");
  EXPECT_EQ(path_bytes("a\\.b", false), "00000003" "6a" "612e62" "00");
  EXPECT_EQ(path_bytes("a\\.b", true), path_bytes("a.b", false));
  EXPECT_EQ(path_bytes("", false), "00000003" "6a" "00");
  EXPECT_EQ(path_bytes(".a.", false), "00000003" "6a" "01" "61" "01" "00");
  // The terminator and the separator cannot be written inside a segment.
  for (std::string_view path : {std::string_view("a\0b", 3), std::string_view("a.\x01", 3)}) {
    const auto refused = json_path_term(kField, path, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, QueryTextErrorKind::Unsupported);
  }

  const Term prefix = json_path_term(kField, "k", false).value();
  const std::string head = "00000003" "6a" "6b" "00";
  struct Case {
    std::string text;
    bool whole_seconds;
    std::optional<std::string> bytes;
  };
  // The order of types shows in the rows: "10" would fit u64 but becomes i64, and u64 is used for
  // a value beyond the i64 range. The two date rows differ only in whole_seconds, which cuts 1.5 s
  // (59682f00) to 1 s (3b9aca00).
  const Case cases[] = {
      {"10", true, head + "69" "800000000000000a"},
      {"+10", true, head + "69" "800000000000000a"},
      {"18446744073709551615", true, head + "75" "ffffffffffffffff"},
      {"-0.0", true, head + "66" "7fffffffffffffff"},
      {"true", true, head + "6f" "0000000000000001"},
      {"1970-01-01T00:00:01.5Z", true, head + "64" "800000003b9aca00"},
      {"1970-01-01T00:00:01.5Z", false, head + "64" "8000000059682f00"},
      {"True", true, std::nullopt},
      {"hello", true, std::nullopt},
      {"9999-12-31T23:59:59Z", true, std::nullopt},  // beyond 2262: no date term
  };
  for (const Case& c : cases) {
    const std::optional<Term> term = json_object_literals(prefix, c.text, c.whole_seconds);
    // Presence must agree first, since the expected bytes are dereferenced once a term exists.
    ASSERT_EQ(term.has_value(), c.bytes.has_value()) << c.text;
    if (term) EXPECT_EQ(hex(*term), *c.bytes) << c.text;
  }
  // The text goes in as given: "Ab" keeps its capital, 41 62.
  EXPECT_EQ(hex(json_text_term(prefix, "Ab")), head + "73" "4162");
}

}  // namespace
}  // namespace trovex
