/*
 * Exercises json_parse through the tree it returns and through the message, line and column of its
 * errors, then the two text forms of JsonError and the output of format_f64_shortest. The expected
 * positions pin down the counting rule: lines start at 1, a column is the number of bytes read so
 * far on that line, and column 0 means that nothing was read.
 */
#include "trovex-common/json/json_value.h"

#include <gtest/gtest.h>

#include <string>

#include "trovex-common/json/number_text.h"

namespace trovex {
namespace {

TEST(JsonParse, KeepsMemberOrderAndDuplicates) {
  auto parsed = json_parse(R"({"b": 1, "a": [true, null, -2, 1.5, "x\u00e9"], "b": {}})");
  ASSERT_TRUE(parsed.ok()) << parsed.error().debug();
  const JsonValue& root = parsed.value();
  ASSERT_EQ(root.kind, JsonKind::Object);
  // Two distinct keys give three members because the second "b" is kept. The check is an ASSERT
  // since the lines below index up to members[2].
  ASSERT_EQ(root.members.size(), 3u);
  EXPECT_EQ(root.members[0].key, "b");
  EXPECT_EQ(root.members[1].key, "a");
  EXPECT_EQ(root.members[2].key, "b");
  const JsonValue& array = root.members[1].value;
  ASSERT_EQ(array.items.size(), 5u);
  EXPECT_EQ(array.items[0].kind, JsonKind::Bool);
  EXPECT_EQ(array.items[1].kind, JsonKind::Null);
  EXPECT_EQ(array.items[2].kind, JsonKind::Signed);
  EXPECT_EQ(array.items[2].signed_value, -2);
  EXPECT_EQ(array.items[3].kind, JsonKind::Float);
  // The raw string passes the backslash escape to the parser untouched, so this shows that U+00E9
  // is resolved into its two UTF-8 bytes.
  EXPECT_EQ(array.items[4].string, "x\xC3\xA9");
}

TEST(JsonParse, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    JsonKind kind;
  };
  // The rows sit on the edges of the integer kinds: 2^64 - 1 is still Unsigned and one more turns
  // into Float, while -2^63 is still Signed. A fraction or exponent makes a Float even when the
  // value is whole.
  const Case cases[] = {
      {"0", JsonKind::Unsigned},
      {"18446744073709551615", JsonKind::Unsigned},
      {"18446744073709551616", JsonKind::Float},
      {"-9223372036854775808", JsonKind::Signed},
      {"1.0", JsonKind::Float},
      {"1e3", JsonKind::Float},
  };
  for (const Case& c : cases) {
    auto parsed = json_parse(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.value().kind, c.kind) << c.text;
  }
}

TEST(JsonParse, PositionsNameWhereEachValueEnded) {
  auto parsed = json_parse("{\n  \"key\": 12,\n  \"s\": \"ab\"\n}");
  ASSERT_TRUE(parsed.ok());
  const JsonValue& root = parsed.value();
  EXPECT_EQ(root.members[0].key_end, (JsonPosition{2, 7}));
  EXPECT_EQ(root.members[0].value.end, (JsonPosition{2, 11}));  // not the comma read after it
  EXPECT_EQ(root.members[1].value.end, (JsonPosition{3, 11}));
  EXPECT_EQ(root.end, (JsonPosition{4, 1}));
}

TEST(JsonParse, RefusesMalformedText) {
  struct Case {
    std::string text;
    std::string message;  // empty: any message
    JsonPosition at;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", "expected value", {1, 1}},
      {"{} x", "trailing characters", {1, 4}},
      {"[1,\n2] ]", "trailing characters", {2, 4}},
      {"{", "", {1, 1}},
      {"", "", {1, 0}},
      {"[1,]", "", {1, 4}},
      {"{\"a\" 1}", "", {1, 6}},
      {"\"\xC3\"", "", {1, 3}},
      {"nul", "", {1, 3}},
      {"/* c */ 1", "", {1, 1}},
  };
  for (const Case& c : cases) {
    auto parsed = json_parse(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(parsed.error().message, c.message) << c.text;
    }
    EXPECT_EQ(parsed.error().line, c.at.line) << c.text << " " << parsed.error().debug();
    EXPECT_EQ(parsed.error().column, c.at.column) << c.text << " " << parsed.error().debug();
  }
}

TEST(JsonParse, WhitespaceAfterTheValueIsAllowed) {
  EXPECT_TRUE(json_parse("{} \t\r\n").ok());
  // A vertical tab is white space to C's isspace but not to JSON, which has only space, tab, line
  // feed and carriage return.
  EXPECT_FALSE(json_parse("{}\v").ok());
}

TEST(JsonParse, NestsAtMost128Levels) {
  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json_parse(deepest).ok());
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  auto parsed = json_parse(too_deep);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().message, "recursion limit exceeded");
  // The 129th bracket is refused as soon as it is read, so the column is 129 and not the end of
  // the text.
  EXPECT_EQ(parsed.error().column, 129u);
}

TEST(JsonError, DebugAndDisplayForms) {
  const JsonError error{"missing field `name`", 3, 14};
  EXPECT_EQ(error.debug(), "Error(\"missing field `name`\", line: 3, column: 14)");
  EXPECT_EQ(error.display(), "missing field `name` at line 3 column 14");
}

TEST(NumberText, ShortestRoundTripForms) {
  struct Case {
    double value;
    const char* text;
  };
  // The pairs around each limit show where the form changes: 0.0001 is plain and 0.00001 is not,
  // 1e15 is plain and 1e16 is not.
  const Case cases[] = {
      {1.5, "1.5"},     {-1.5, "-1.5"},       {1.0, "1.0"},          {-0.0, "-0.0"},
      {0.0, "0.0"},     {0.1, "0.1"},         {0.0001, "0.0001"},    {0.00001, "1e-5"},
      {1.5e-7, "1.5e-7"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.2345e20, "1.2345e20"},
      {123.456, "123.456"}, {1.0 / 0.0, "inf"}, {-1.0 / 0.0, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_f64_shortest(c.value), c.text);
}

}  // namespace
}  // namespace trovex
