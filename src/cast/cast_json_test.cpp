/*
 * Checks the text helpers and the JSON reader and writer against exact bytes, with cases on both
 * sides of each rule.
 */
#include "cast/cast_json.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace lumenark::cast {
namespace {

TEST(CastText, TrimsUnicodeSpaceAndCountsCharacters) {
  EXPECT_EQ(utf8::trim_white_space("  42 \t\n"), "42");
  // The literals are split because a hex escape takes every hex digit after it: \xA04 would be
  // read as one escape.
  EXPECT_EQ(utf8::trim_white_space("\xC2\xA0" "4 2" "\xE3\x80\x80"), "4 2");  // no-break and ideographic space
  EXPECT_EQ(utf8::trim_white_space("   "), "");
  EXPECT_EQ(utf8::trim_white_space("\xFF "), "\xFF");  // a stray byte is kept
  EXPECT_EQ(utf8::count_code_points("\xC3\xA9"), 1u);
  EXPECT_EQ(utf8::count_code_points("ab"), 2u);
  EXPECT_EQ(utf8::to_valid("a\xFFz"), "a\xEF\xBF\xBDz");
}

TEST(CastJson, RefusesDeepNestingTrailingTextAndNonJson) {
  // 127 levels is the deepest text accepted, one below kMaxJsonDepth.
  std::string ok_depth = std::string(127, '[') + std::string(127, ']');
  std::string too_deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse_json(ok_depth).has_value());
  EXPECT_FALSE(parse_json(too_deep).has_value());
  EXPECT_FALSE(parse_json("{\"a\":1} x").has_value());
  EXPECT_TRUE(parse_json(" {\"a\":1} \n").has_value());
  EXPECT_FALSE(parse_json("not json").has_value());
  // Brackets inside strings are not nesting.
  EXPECT_TRUE(parse_json("\"" + std::string(300, '[') + "\"").has_value());
  EXPECT_FALSE(json_parse_error("{").empty());
}

TEST(CastJson, WritesCompactWithKeysInByteOrder) {
  auto value = parse_json(R"({"b": 1, "a": {"z": [1, 2], "B": null}, "\u00e9": "x\ny"})");
  ASSERT_TRUE(value);
  EXPECT_EQ(compact_json(*value), "{\"a\":{\"B\":null,\"z\":[1,2]},\"b\":1,\"\xC3\xA9\":\"x\\ny\"}");
  EXPECT_EQ(live_state_message("{\"a\":1}"), R"({"type":"LIVE_STATE","state":{"a":1}})");
  EXPECT_EQ(live_state_message("null"), R"({"type":"LIVE_STATE","state":null})");
}

}  // namespace
}  // namespace lumenark::cast
