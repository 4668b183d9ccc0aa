/*
 * Checks facet text in both directions, RFC 3339 parsing, and the mapping from JSON to OwnedValue.
 * The first and third tests are tables of cases run through one loop, with the input text printed
 * on failure. The JSON tests go through from_json and compare whole trees with OwnedValue's
 * operator==, so a wrong kind fails even where the number is right.
 */
#include "trovex/schema/document/owned_value.h"

#include <gtest/gtest.h>

#include "trovex/schema/document/facet.h"
#include "trovex/schema/document/rfc3339.h"

namespace trovex {
namespace {

using namespace std::string_literals;

// Text and shown form are separate columns because they can differ: "/a" followed by a lone
// backslash is shown as plain "/a".
TEST(Facet, ParsesAndDisplaysAsInverses) {
  struct Case {
    std::string text;
    std::string encoded;
    std::string shown;
  };
  const Case cases[] = {
      {"/", ""s, "/"},
      {"/a/b", "a\0b"s, "/a/b"},
      {"/a/", "a\0"s, "/a/"},
      {"//", "\0"s, "//"},
      {"/a\\/b", "a/b"s, "/a\\/b"},
      {"/a\\\\b", "a\\b"s, "/a\\\\b"},
      {"/a\\", "a"s, "/a"},  // a trailing lone backslash is dropped
      {"/europe/fran\xC3\xA7" "e", "europe\0fran\xC3\xA7" "e"s, "/europe/fran\xC3\xA7" "e"},
  };
  for (const Case& c : cases) {
    auto facet = facet_from_text(c.text);
    ASSERT_TRUE(facet.ok()) << c.text;
    EXPECT_EQ(facet->encoded, c.encoded) << c.text;
    EXPECT_EQ(facet_display(*facet), c.shown) << c.text;
    // The round trip starts from the shown form, which must parse back to the same encoded bytes.
    EXPECT_EQ(facet_from_text(c.shown)->encoded, c.encoded) << c.text;
  }
}

// Covers a wrong first character and the empty text, and checks that the error carries the refused
// text unchanged.
TEST(Facet, RefusesTextNotStartingWithSlash) {
  for (const std::string text : {"a/b", "", "x"}) {
    auto facet = facet_from_text(text);
    ASSERT_FALSE(facet.ok()) << text;
    EXPECT_EQ(facet.error().text, text);
  }
}

constexpr int64_t kSecond = 1'000'000'000;

// An offset is taken off the local time, so 00:00:00-00:30 is 00:30:00Z. Fraction digits past the
// ninth are cut, not rounded. The limits of int64_t are tested on the last value that fits and, at
// the upper end, on the first that does not.
TEST(Rfc3339, ParsesInstantsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<int64_t> nanos;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-01-02T03:04:05+01:00", 1704161045 * kSecond},  // 02:04:05Z
      {"2024-01-02t02:04:05z", 1704161045 * kSecond},
      {"2024-01-02T02:04:05.5Z", 1704161045 * kSecond + 500'000'000},
      {"2024-01-02T02:04:05.1234567891Z", 1704161045 * kSecond + 123'456'789},
      {"1969-12-31T23:59:59.999999999Z", -1},
      {"2024-02-29T00:00:00-00:30", 1709166600 * kSecond},
      {"2262-04-11T23:47:16.854775807Z", INT64_MAX},
      {"1677-09-21T00:12:43.145224192Z", INT64_MIN},
      // Outside what 64-bit nanoseconds hold: no value rather than a wrapped one.
      {"2262-04-11T23:47:16.854775808Z", std::nullopt},
      {"9999-12-31T23:00:00-05:00", std::nullopt},
      {"0001-01-01T00:00:00Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-01-02", std::nullopt},
      {"2024-01-02T03:04:05", std::nullopt},
      {"2024-01-02T03:04:05.Z", std::nullopt},
      {"2024-01-02T24:00:00Z", std::nullopt},
      {"2024-01-02T03:04:60Z", std::nullopt},
      {"2024-01-02T03:04:05+0100", std::nullopt},
      {"2024-01-02T03:04:05Zx", std::nullopt},
      {"2024-1-02T03:04:05Z", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_rfc3339(c.text);
    // Must be an ASSERT: if only `parsed` held a value, the comparison below would dereference an
    // empty optional.
    ASSERT_EQ(parsed.has_value(), c.nanos.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->timestamp_nanos, *c.nanos) << c.text;
    }
  }
}

// The parse result is unwrapped without a check, so inputs here must be valid JSON.
OwnedValue from_json(std::string_view text) { return owned_value_from_json(json_parse(text).value()); }

// The integers sit on both sides of 2^63, where the kind changes from I64 to U64. Among the
// strings, "2024-01-02" begins with a digit but fails the date parse, while the one with a leading
// x is not tried as a date.
TEST(OwnedValueFromJson, MapsEachKind) {
  EXPECT_EQ(from_json("5"), OwnedValue::i64_value(5));
  EXPECT_EQ(from_json("9223372036854775807"), OwnedValue::i64_value(INT64_MAX));
  EXPECT_EQ(from_json("9223372036854775808"), OwnedValue::u64_value(uint64_t{1} << 63));
  EXPECT_EQ(from_json("18446744073709551615"), OwnedValue::u64_value(UINT64_MAX));
  EXPECT_EQ(from_json("-3"), OwnedValue::i64_value(-3));
  EXPECT_EQ(from_json("1.5"), OwnedValue::f64_value(1.5));
  EXPECT_EQ(from_json("null"), OwnedValue::null());
  EXPECT_EQ(from_json("true"), OwnedValue::bool_value(true));
  EXPECT_EQ(from_json(R"("2024-01-02T03:04:05+01:00")"), OwnedValue::date_value(DateTime{1704161045 * kSecond}));
  EXPECT_EQ(from_json(R"("2024-01-02")"), OwnedValue::string("2024-01-02"));
  EXPECT_EQ(from_json(R"("x2024-01-02T03:04:05Z")"), OwnedValue::string("x2024-01-02T03:04:05Z"));
  EXPECT_EQ(from_json(R"("")"), OwnedValue::string(""));
  // Too late for 64-bit nanoseconds: the text is kept as it is.
  EXPECT_EQ(from_json(R"("9999-12-31T23:00:00-05:00")"), OwnedValue::string("9999-12-31T23:00:00-05:00"));
  EXPECT_EQ(from_json("[1, \"a\"]"), OwnedValue::array({OwnedValue::i64_value(1), OwnedValue::string("a")}));
}

TEST(OwnedValueFromJson, SortsObjectKeysByBytesAndKeepsTheLastOfARepeat) {
  const OwnedValue value = from_json(R"({"b": 1, "a": 2, "b": 3, "\u00e9": {"z": 0, "y": 1}, "B": 4})");
  const OwnedValue inner = OwnedValue::object({{"y", OwnedValue::i64_value(1)}, {"z", OwnedValue::i64_value(0)}});
  EXPECT_EQ(value, OwnedValue::object({{"B", OwnedValue::i64_value(4)},
                                       {"a", OwnedValue::i64_value(2)},
                                       {"b", OwnedValue::i64_value(3)},
                                       {"\xC3\xA9", inner}}));
}

}  // namespace
}  // namespace trovex
