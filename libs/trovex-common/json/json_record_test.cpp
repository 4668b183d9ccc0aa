/*
 * Pins down the record and variant readers: the accepted forms, the exact error texts, which error
 * comes first and where it is placed. Sample texts go through the real parser and then through a
 * three-field shape whose callback stores each flag. The error tables compare whole messages, so a
 * change of wording in the readers or in the description of a value shows up here.
 */
#include "trovex-common/json/json_record.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace trovex {
namespace {

// The optional field sits between two required ones, so an array cannot leave it out without also
// losing `c`.
constexpr std::array<JsonRecordField, 3> kFields = {{
    {"a", true, true},
    {"b", false, false},
    {"c", true, true},
}};
constexpr JsonRecordShape kShape{"struct Sample", kFields};

// Optionals tell a field the reader never handed over from one that was given as false.
struct Sample {
  std::optional<bool> a, b, c;
};

JsonResult<Sample> read_sample(std::string_view text) {
  auto parsed = json_parse(text);
  if (!parsed.ok()) return parsed.error();
  Sample sample;
  const JsonStatus status = json_read_record(parsed.value(), kShape, [&](size_t i, const JsonValue& v) -> JsonStatus {
    // On a value that is not a boolean the macro returns the error from the lambda, which ends the
    // record read.
    TROVEX_JSON_ASSIGN_OR_RETURN(const bool flag, json_read_bool(v));
    (i == 0 ? sample.a : i == 1 ? sample.b : sample.c) = flag;
    return {};
  });
  if (!status.ok()) return status.error();
  return sample;
}

TEST(JsonRecord, ObjectAndArrayForms) {
  // The members are out of declaration order and the unknown key holds a nested value; neither may
  // disturb the fields.
  auto object = read_sample(R"({"c": true, "x": {"deep": [1, 2]}, "a": false})");
  ASSERT_TRUE(object.ok()) << object.error().debug();
  EXPECT_EQ(object.value().a, false);
  EXPECT_FALSE(object.value().b.has_value());
  EXPECT_EQ(object.value().c, true);

  auto array = read_sample("[true, false, true]");
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array.value().b, false);
}

TEST(JsonRecord, ErrorTexts) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The first two rows fix the order of errors: the duplicate `a` wins over the bad `c` after it,
  // while a bad first `a` wins over its later duplicate.
  const Case cases[] = {
      {R"({"a": true, "a": true, "c": 1})", "duplicate field `a`"},
      {R"({"a": 1, "a": true})", "invalid type: integer `1`, expected a boolean"},
      {R"({"b": true})", "missing field `a`"},
      {R"({"a": true})", "missing field `c`"},
      {R"({"a": null, "c": true})", "invalid type: null, expected a boolean"},
      {"[true, true]", "invalid length 2, expected struct Sample with 3 elements"},
      {"[]", "invalid length 0, expected struct Sample with 3 elements"},
      {"[true, true, true, true]", "invalid length 4, expected 3 elements in sequence"},
      {"\"x\"", "invalid type: string \"x\", expected struct Sample"},
      {"1.5", "invalid type: floating point `1.5`, expected struct Sample"},
  };
  for (const Case& c : cases) {
    auto sample = read_sample(c.text);
    ASSERT_FALSE(sample.ok()) << c.text;
    EXPECT_EQ(sample.error().message, c.message) << c.text;
  }
}

TEST(JsonRecord, DuplicateNamesTheKeyPosition) {
  auto sample = read_sample("{\"a\": true,\n \"a\": true}");
  ASSERT_FALSE(sample.ok());
  EXPECT_EQ(sample.error().line, 2u);
  EXPECT_EQ(sample.error().column, 4u);
}

TEST(JsonRecord, VariantNames) {
  constexpr std::array<std::string_view, 3> names = {"basic", "freq", "position"};
  struct Case {
    const char* text;
    // Set for texts that must be accepted, where `message` is not looked at; nullopt marks texts
    // that must fail with it.
    std::optional<size_t> index;
    const char* message;
  };
  const Case cases[] = {
      {"\"freq\"", 1, ""},
      {R"({"position": null})", 2, ""},
      {R"({"basic": {}})", 0, ""},
      {"\"Freq\"", std::nullopt, "unknown variant `Freq`, expected one of `basic`, `freq`, `position`"},
      {R"({"nope": null})", std::nullopt, "unknown variant `nope`, expected one of `basic`, `freq`, `position`"},
      {R"({})", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"({"basic": null, "freq": null})", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"({"basic": 1})", std::nullopt, "invalid type: integer `1`, expected unit variant"},
      {"1", std::nullopt, "invalid type: integer `1`, expected string or map"},
      {"[\"basic\"]", std::nullopt, "invalid type: sequence, expected string or map"},
  };
  for (const Case& c : cases) {
    auto parsed = json_parse(c.text);
    ASSERT_TRUE(parsed.ok());
    auto index = json_read_variant_name(parsed.value(), names);
    if (c.index.has_value()) {
      ASSERT_TRUE(index.ok()) << c.text << " " << index.error().debug();
      EXPECT_EQ(index.value(), *c.index);
    } else {
      ASSERT_FALSE(index.ok()) << c.text;
      EXPECT_EQ(index.error().message, c.message);
    }
  }
}

TEST(JsonRecord, UnsignedIntegers) {
  // All of these parse as JSON and are refused only by the reader. 1.0 and 1e2 count as floating
  // point despite their whole values, and 18446744073709551616 is one more than a uint64_t can
  // hold.
  const char* refused[] = {"-1", "1.0", "1e2", "18446744073709551616", "\"1\""};
  for (const char* text : refused) {
    auto parsed = json_parse(text);
    ASSERT_TRUE(parsed.ok());
    EXPECT_FALSE(json_read_u64(parsed.value()).ok()) << text;
  }
  auto max = json_parse("18446744073709551615");
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(json_read_u64(max.value()).value(), UINT64_MAX);
}

}  // namespace
}  // namespace trovex
