/*
 * Checks small helpers against tables of inputs and exact expected results: date-time conversion
 * and printing, quoted debug text, UTF-8 validation and trimming, JSON path building and range
 * printing. The tests share no state. Malformed UTF-8 is spelled out as byte escapes, so the
 * source itself stays readable text.
 */
#include <gtest/gtest.h>

#include "trovex-common/bounds_range.h"
#include "trovex-common/date_time.h"
#include "trovex-common/debug_text.h"
#include "trovex-common/json_path_writer.h"
#include "trovex-common/utf8.h"

namespace trovex {
namespace {

TEST(DateTime, DebugTextIsRfc3339WithTrimmedFraction) {
  // Times before the epoch round down to the earlier second: -1 prints as 23:59:59 plus 999999999
  // nanoseconds, not as a negative fraction. The two INT64 rows are the ends of the representable
  // range.
  const struct {
    int64_t nanos;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1, "1970-01-01T00:00:00.000000001Z"},
      {500'000'000, "1970-01-01T00:00:00.5Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {951'782'400'000'000'000, "2000-02-29T00:00:00Z"},
      {INT64_MIN, "1677-09-21T00:12:43.145224192Z"},
      {INT64_MAX, "2262-04-11T23:47:16.854775807Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(date_time_debug_fmt(DateTime{c.nanos}), c.text) << c.nanos;
}

TEST(DateTime, CalendarDateTimeWithOffsetBecomesUtcNanos) {
  // An empty initializer gives 0, so the default fields must describe the epoch itself.
  EXPECT_EQ(date_time_to_timestamp_nanos({}).timestamp_nanos, 0);
  // 2000-02-29 is day 60; 01:30 at +01:30 is midnight UTC.
  OffsetDateTime leap{2000, 60, 1, 30, 0, 7, 1, 30, 0};
  EXPECT_EQ(date_time_to_timestamp_nanos(leap).timestamp_nanos, 951'782'400'000'000'007);
  // Day 365 of 1969 is 31 December, and this is its last nanosecond, hence -1.
  OffsetDateTime before_epoch{1969, 365, 23, 59, 59, 999'999'999, 0, 0, 0};
  EXPECT_EQ(date_time_to_timestamp_nanos(before_epoch).timestamp_nanos, -1);
  // The offset is subtracted from local time, so midnight at -05:00 is 05:00 UTC and the result is
  // positive.
  OffsetDateTime west{1970, 1, 0, 0, 0, 0, -5, 0, 0};
  EXPECT_EQ(date_time_to_timestamp_nanos(west).timestamp_nanos, 5 * 3600 * 1'000'000'000LL);
}

TEST(DebugQuote, EscapesControlsAndShowsBytesOfDamagedUtf8) {
  // Only the bytes that break UTF-8 are shown as escapes: in the row with a missing continuation
  // byte, the parenthesis after 0xC3 survives as itself. The row with a zero byte passes its
  // length, since a plain C string would end there.
  const struct {
    std::string_view text;
    const char* quoted;
  } cases[] = {
      {"a\"b\\", R"("a\"b\\")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string_view("\0\x01\x7F", 3), R"("\0\u{1}\u{7f}")"},
      {"\xC3\xA9", "\"\xC3\xA9\""},                 // well-formed: kept as it is
      {"\xC3", R"("\xC3")"},                          // cut short at the end
      {"\xC3(", R"("\xC3(")"},                        // continuation byte missing
      {"\xED\xA0\x80", R"("\xED\xA0\x80")"},          // a surrogate
      {"\xF0\x9F\x98\x80x", "\"\xF0\x9F\x98\x80x\""},  // four bytes, then ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quote(c.text), c.quoted) << c.quoted;
}

TEST(Utf8, ValidatesWhereverTheBadByteFallsInAnAsciiRun) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ascii text of some length"));
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 and more ascii after"));
  // Each position around the eight-byte steps, for a stray byte and for a sequence cut at the end.
  for (size_t at = 0; at < 20; ++at) {
    std::string stray(20, 'a');
    // 0xFF occurs nowhere in valid UTF-8, so it is wrong at whichever offset it lands.
    stray[at] = '\xFF';
    EXPECT_FALSE(is_valid_utf8(stray)) << at;
    // With at = 7 the two bytes of the valid character take offsets 7 and 8 and so straddle an
    // eight-byte step.
    EXPECT_TRUE(is_valid_utf8(std::string(at, 'a') + "\xC3\xA9" + std::string(20 - at, 'a'))) << at;
    // 0xE2 announces three bytes, but the text ends after two.
    EXPECT_FALSE(is_valid_utf8(std::string(at, 'a') + "\xE2\x82")) << at;
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
  // Some literals are split before a letter because a hex escape takes in every hex digit that
  // follows, and "\x80a" would be read as one oversized escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" \t\n a  b \r\n", "a  b"},
      {"\xC2\xA0\xE3\x80\x80" "a\xE2\x80\xA8", "a"},            // no-break space, ideographic space, line separator
      {"\xE2\x80\x8B" "a\xE2\x80\x8B", "\xE2\x80\x8B" "a\xE2\x80\x8B"},  // zero-width space is no white space
      {"a\x80 ", "a\x80"},                                   // a stray byte stays
      {" \xC3\xA9", "\xC3\xA9"},
      {" \t ", ""},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_white_space(text), trimmed) << text;
}

TEST(JsonPathWriter, SeparatesSegmentsAndExpandsDotsOnRequest) {
  JsonPathWriter expanded;
  expanded.push("a");
  expanded.set_expand_dots(true);
  expanded.push("b.c");
  EXPECT_EQ(expanded.path(), std::string("a\x01" "b\x01" "c"));
  // The second index is 1, the path length before the separator was added. Expanding the dot in
  // "b.c" adds a separator but no index, so indices count pushes, not separators.
  EXPECT_EQ(expanded.indices(), (std::vector<size_t>{0, 1}));

  JsonPathWriter plain;
  json_path_writer_push(plain, "a");
  json_path_writer_push(plain, "b.c");
  EXPECT_EQ(plain.path(), std::string("a\x01" "b.c"));

  // The flag acts at push time: a dot pushed before it was set stays a dot.
  JsonPathWriter field_dots_kept;
  field_dots_kept.push("my.field");
  field_dots_kept.set_expand_dots(true);
  field_dots_kept.push("x");
  EXPECT_EQ(field_dots_kept.path(), std::string("my.field\x01x"));
}

TEST(BoundsRange, RecordFormDebugText) {
  BoundsRange<uint64_t> numbers{Bound<uint64_t>::included(5), Bound<uint64_t>::unbounded()};
  EXPECT_EQ(bounds_range_debug(numbers), "BoundsRange { lower_bound: Included(5), upper_bound: Unbounded }");
  // Text bounds are quoted and escaped, so the quote inside b" is printed with a backslash, while
  // numbers appear bare.
  BoundsRange<std::string> texts{Bound<std::string>::excluded("a"), Bound<std::string>::included("b\"")};
  EXPECT_EQ(bounds_range_debug(texts),
            "BoundsRange { lower_bound: Excluded(\"a\"), upper_bound: Included(\"b\\\"\") }");
}

}  // namespace
}  // namespace trovex
