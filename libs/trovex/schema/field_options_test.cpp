/*
 * Checks how options JSON becomes a FieldType through field_options_deserialize, and what a
 * finished FieldType answers and prints. Two tests are tables fed through read(): one compares
 * whole values built by hand, the other compares exact error messages. The third builds its values
 * directly, so it depends on no JSON reader. Expected records are brace-initialised by position,
 * so swapping two bool fields of a record changes what the tables mean and still compiles.
 */
#include "trovex/schema/field_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "trovex/schema/field_type.h"

namespace trovex {
namespace {

// Hands the parsed value to the reader for kind, which the caller picks instead of a "type"
// member. Syntax errors and reader errors come back through the same result, so a typo in a
// table's JSON shows up as a failed case with its text.
JsonResult<FieldType> read(FieldTypeKind kind, std::string_view json) {
  auto parsed = json_parse(json);
  if (!parsed.ok()) return parsed.error();
  return field_options_deserialize(kind, parsed.value());
}

TextFieldIndexing indexing(RecordLevel record, bool fieldnorms, std::string tokenizer) {
  return TextFieldIndexing{record, fieldnorms, TokenizerName{std::move(tokenizer)}};
}

struct ReadCase {
  FieldTypeKind kind;
  std::string json;
  FieldType expected;
};

// Covers the object and the positional array form, and what a record holds when members are left
// out. The default of fieldnorms depends on the record: true inside text indexing, a copy of
// `indexed` for numeric and bytes fields, and none for dates, where it must be given.
TEST(FieldOptions, ReadsWithDefaults) {
  // Arguments follow TextOptions' declaration order, which is also the order of the array form:
  // [null, true, true, true] means no indexing, then stored, fast and coerce on.
  const auto text = [](std::optional<TextFieldIndexing> index, bool stored, FastFieldTextOptions fast, bool coerce) {
    return FieldType::text(TextOptions{std::move(index), stored, std::move(fast), coerce});
  };
  // Fixes the kind at U64 and coerce at false, so the F64 case, which sets coerce, builds its own
  // record. [true, null, false, true] gives indexed true, fieldnorms true copied from it, fast
  // false and stored true; the missing fifth element leaves coerce false.
  const auto numeric = [](bool indexed, bool fieldnorms, bool fast, bool stored) {
    return FieldType::numeric(FieldTypeKind::U64, NumericOptions{indexed, fieldnorms, fast, stored, false});
  };
  const FastFieldTextOptions off = FastFieldTextOptions::is_enabled(false);
  // The IP record is written as fast, stored, indexed, fieldnorms, so JSON with only fieldnorms
  // false becomes {true, true, true, false}. Enum names are accepted as a string or as a one-key
  // map, here {"nanoseconds": null} and {"freq": {}}. An empty `indexing` object gives a present
  // record with defaults, while null gives none.
  const std::vector<ReadCase> cases = {
      {FieldTypeKind::Str, "{}", text(std::nullopt, false, off, false)},
      {FieldTypeKind::Str, "[]", text(std::nullopt, false, off, false)},
      {FieldTypeKind::Str, R"({"indexing": {}})", text(indexing(RecordLevel::Basic, true, "default"), false, off, false)},
      {FieldTypeKind::Str, R"({"indexing": []})", text(indexing(RecordLevel::Basic, true, "default"), false, off, false)},
      {FieldTypeKind::Str, R"({"indexing": null, "stored": true})", text(std::nullopt, true, off, false)},
      {FieldTypeKind::Str,
       R"({"fast": false, "stored": true, "indexing": {"tokenizer": "default", "fieldnorms": true, "record": "position"}})",
       text(indexing(RecordLevel::WithFreqsAndPositions, true, "default"), true, off, false)},
      {FieldTypeKind::Str, R"({"indexing": {"record": {"freq": {}}, "fieldnorms": false, "tokenizer": "raw"}})",
       text(indexing(RecordLevel::WithFreqs, false, "raw"), false, off, false)},
      {FieldTypeKind::Str, R"({"fast": true, "coerce": true})",
       text(std::nullopt, false, FastFieldTextOptions::is_enabled(true), true)},
      {FieldTypeKind::Str, R"({"fast": {"x": [1, {"y": null}], "with_tokenizer": "raw", "z": 2}})",
       text(std::nullopt, false, FastFieldTextOptions::enabled_with_tokenizer("raw"), false)},
      {FieldTypeKind::Str, R"({"unknown": {"nested": {"deep": [true]}}, "stored": true})",
       text(std::nullopt, true, off, false)},
      {FieldTypeKind::Str, R"([null, true, true, true])",
       text(std::nullopt, true, FastFieldTextOptions::is_enabled(true), true)},
      {FieldTypeKind::U64, R"({"indexed": true, "stored": false})", numeric(true, true, false, false)},
      {FieldTypeKind::U64, R"({"indexed": false, "fieldnorms": null, "stored": true})", numeric(false, false, false, true)},
      {FieldTypeKind::U64, R"({"indexed": true, "fieldnorms": false, "stored": true, "fast": true})",
       numeric(true, false, true, true)},
      {FieldTypeKind::U64, "[true, null, false, true]", numeric(true, true, false, true)},
      {FieldTypeKind::F64, R"({"indexed": true, "stored": true, "coerce": true})",
       FieldType::numeric(FieldTypeKind::F64, NumericOptions{true, true, false, true, true})},
      {FieldTypeKind::Date, R"({"indexed": true, "fieldnorms": false, "stored": true})",
       FieldType::date(DateOptions{true, false, false, true, DatePrecision::Seconds})},
      {FieldTypeKind::Date, R"({"indexed": true, "fieldnorms": false, "stored": true, "precision": {"nanoseconds": null}})",
       FieldType::date(DateOptions{true, false, false, true, DatePrecision::Nanoseconds})},
      {FieldTypeKind::Date, R"([true, true, true, false, "milliseconds"])",
       FieldType::date(DateOptions{true, true, true, false, DatePrecision::Milliseconds})},
      {FieldTypeKind::Bytes, R"({"indexed": true, "fast": false, "stored": true})",
       FieldType::bytes(BytesOptions{true, true, false, true})},
      {FieldTypeKind::IpAddr, R"({"indexed": true, "fieldnorms": false, "stored": true, "fast": true})",
       FieldType::ip_addr(IpAddrOptions{true, true, true, false})},
      {FieldTypeKind::Facet, "[true]", FieldType::facet(FacetOptions{true})},
      {FieldTypeKind::JsonObject, R"({"stored": true, "fast": false})",
       FieldType::json_object(JsonObjectOptions{true, std::nullopt, off, false})},
      {FieldTypeKind::JsonObject, R"([true, null, {"with_tokenizer": "raw"}])",
       FieldType::json_object(
           JsonObjectOptions{true, std::nullopt, FastFieldTextOptions::enabled_with_tokenizer("raw"), false})},
      {FieldTypeKind::JsonObject, R"({"stored": false, "indexing": {}, "fast": true, "expand_dots_enabled": true})",
       FieldType::json_object(JsonObjectOptions{false, indexing(RecordLevel::Basic, true, "default"),
                                                FastFieldTextOptions::is_enabled(true), true})},
  };
  for (const ReadCase& c : cases) {
    const auto read_type = read(c.kind, c.json);
    // This must come before value() is used, and it ends the test at the first refused input. The
    // streamed error() is evaluated only when the assertion fails, so it is not called on a good
    // result.
    ASSERT_TRUE(read_type.ok()) << c.json << " " << read_type.error().debug();
    // Equality covers the kind and every field of the record, including the `enabled` flag that
    // enabled_with_tokenizer sets to true and the debug text leaves out.
    EXPECT_EQ(read_type.value(), c.expected) << c.json << "\n" << read_type.value().debug();
  }
}

// Pins the full message of each refusal, so rewording a text or changing which check comes first
// breaks a case here. {} for a U64 lacks both indexed and stored, and the message names indexed.
TEST(FieldOptions, ErrorTexts) {
  // The refused `fast` values in the table all yield this one text, whatever the cause: a wrong
  // token type, a repeated with_tokenizer and an empty object do not get messages of their own.
  const std::string untagged = "data did not match any variant of untagged enum FastFieldTextOptions";
  struct Case {
    FieldTypeKind kind;
    std::string json;
    std::string message;
  };
  // For a short array the reported length is the index of the first element that may not be
  // missing, not the number given. [true] and [true, true, true] for U64 both say 3, because
  // fieldnorms and fast have defaults and stored sits at index 3; for bytes, fast at index 2 is
  // required, hence 2. A surplus array reports its real length, 5 for five text elements. [true]
  // for a JSON object stops at index 1, although `indexing` may be absent in the object form.
  const std::vector<Case> cases = {
      {FieldTypeKind::U64, R"({"stored": true})", "missing field `indexed`"},
      {FieldTypeKind::U64, R"({})", "missing field `indexed`"},
      {FieldTypeKind::Bytes, R"({"indexed": true, "stored": true})", "missing field `fast`"},
      {FieldTypeKind::IpAddr, R"({})", "missing field `fast`"},
      {FieldTypeKind::JsonObject, R"({"stored": true})", "missing field `fast`"},
      {FieldTypeKind::Date, R"({"indexed": true, "stored": true})", "missing field `fieldnorms`"},
      {FieldTypeKind::Facet, R"({})", "missing field `stored`"},
      {FieldTypeKind::Date, R"({"indexed": true, "fieldnorms": true, "stored": true, "precision": "minutes"})",
       "unknown variant `minutes`, expected one of `seconds`, `milliseconds`, `microseconds`, `nanoseconds`"},
      {FieldTypeKind::Date, R"({"indexed": true, "fieldnorms": true, "stored": true, "precision": 3})",
       "invalid type: integer `3`, expected string or map"},
      {FieldTypeKind::Str, R"({"indexing": {"record": "positions"}})",
       "unknown variant `positions`, expected one of `basic`, `freq`, `position`"},
      {FieldTypeKind::Str, R"({"indexing": {"record": {"basic": null, "freq": null}}})",
       "invalid value: map, expected map with a single key"},
      {FieldTypeKind::Str, R"({"indexing": {"tokenizer": 1}})", "invalid type: integer `1`, expected a string"},
      {FieldTypeKind::Str, R"({"indexing": true})", "invalid type: boolean `true`, expected struct TextFieldIndexing"},
      {FieldTypeKind::Str, R"({"fast": {}})", untagged},
      {FieldTypeKind::Str, R"({"fast": null})", untagged},
      {FieldTypeKind::Str, R"({"fast": "raw"})", untagged},
      {FieldTypeKind::Str, R"({"fast": ["raw"]})", untagged},
      {FieldTypeKind::Str, R"({"fast": {"with_tokenizer": 1}})", untagged},
      {FieldTypeKind::Str, R"({"fast": {"with_tokenizer": "a", "with_tokenizer": "a"}})", untagged},
      {FieldTypeKind::Str, R"({"stored": true, "stored": true})", "duplicate field `stored`"},
      {FieldTypeKind::Str, R"({"indexing": null, "indexing": null})", "duplicate field `indexing`"},
      {FieldTypeKind::Str, R"({"stored": 1})", "invalid type: integer `1`, expected a boolean"},
      {FieldTypeKind::Str, R"({"stored": null})", "invalid type: null, expected a boolean"},
      {FieldTypeKind::Str, R"("x")", "invalid type: string \"x\", expected struct TextOptions"},
      {FieldTypeKind::Str, R"([null, true, false, false, true])", "invalid length 5, expected 4 elements in sequence"},
      {FieldTypeKind::U64, R"({"indexed": true, "stored": null})", "invalid type: null, expected a boolean"},
      {FieldTypeKind::U64, "[true]", "invalid length 3, expected struct NumericOptionsDeser with 5 elements"},
      {FieldTypeKind::U64, "[true, true, true]", "invalid length 3, expected struct NumericOptionsDeser with 5 elements"},
      {FieldTypeKind::U64, "7", "invalid type: integer `7`, expected struct NumericOptionsDeser"},
      {FieldTypeKind::Date, "[true]", "invalid length 1, expected struct DateOptions with 5 elements"},
      {FieldTypeKind::Bytes, "[true]", "invalid length 2, expected struct BytesOptionsDeser with 4 elements"},
      {FieldTypeKind::IpAddr, "[]", "invalid length 0, expected struct IpAddrOptions with 4 elements"},
      {FieldTypeKind::Facet, "[true, false]", "invalid length 2, expected 1 element in sequence"},
      {FieldTypeKind::Facet, "[]", "invalid length 0, expected struct FacetOptions with 1 element"},
      {FieldTypeKind::JsonObject, "[true]", "invalid length 1, expected struct JsonObjectOptions with 4 elements"},
  };
  for (const Case& c : cases) {
    const auto read_type = read(c.kind, c.json);
    // The error is read next, so a wrongly accepted input has to end the test here.
    ASSERT_FALSE(read_type.ok()) << c.json;
    EXPECT_EQ(read_type.error().message, c.message) << c.json;
  }
}

TEST(FieldOptions, QuestionsAndDebugTexts) {
  const FieldType title = FieldType::text(
      TextOptions{indexing(RecordLevel::WithFreqsAndPositions, true, "default"), true, {}, false});
  EXPECT_TRUE(is_indexed(title));
  ASSERT_NE(indexing_options(title), nullptr);
  EXPECT_EQ(indexing_options(title)->record, RecordLevel::WithFreqsAndPositions);
  EXPECT_EQ(title.debug(),
            "Str(TextOptions { indexing: Some(TextFieldIndexing { record: WithFreqsAndPositions, fieldnorms: true, "
            "tokenizer: TokenizerName(\"default\") }), stored: true, fast: IsEnabled(false), coerce: false })");

  // A facet counts as indexed though its record has no such flag, and it has no TextFieldIndexing
  // to return, so being indexed does not imply a non-null pointer.
  const FieldType facet = FieldType::facet(FacetOptions{false});
  EXPECT_TRUE(is_indexed(facet));
  EXPECT_EQ(indexing_options(facet), nullptr);

  // The third value is indexed and the fourth fieldnorms, so norms alone do not make the field
  // indexed.
  const FieldType ip = FieldType::ip_addr(IpAddrOptions{true, true, false, true});
  EXPECT_FALSE(is_indexed(ip));
  EXPECT_EQ(ip.debug(), "IpAddr(IpAddrOptions { fast: true, stored: true, indexed: false, fieldnorms: true })");

  const FieldType number = FieldType::numeric(FieldTypeKind::I64, NumericOptions{true, true, false, true, false});
  EXPECT_TRUE(is_indexed(number));
  EXPECT_EQ(indexing_options(number), nullptr);
  EXPECT_EQ(number.debug(),
            "I64(NumericOptions { indexed: true, fieldnorms: true, fast: false, stored: true, coerce: false })");

  const FieldType json = FieldType::json_object(
      JsonObjectOptions{true, std::nullopt, FastFieldTextOptions::enabled_with_tokenizer("raw"), true});
  // The tokenizer in this record belongs to the fast column; with no indexing record the field is
  // still not indexed.
  EXPECT_FALSE(is_indexed(json));
  EXPECT_EQ(json.debug(),
            "JsonObject(JsonObjectOptions { stored: true, indexing: None, fast: EnabledWithTokenizer { "
            "with_tokenizer: TokenizerName(\"raw\") }, expand_dots_enabled: true })");
  EXPECT_EQ(FieldType::date(DateOptions{}).debug(),
            "Date(DateOptions { indexed: false, fieldnorms: false, fast: false, stored: false, precision: Seconds })");
  // Built directly, fieldnorms stays false beside indexed true: copying `indexed` is done by the
  // JSON reader, not by the record.
  EXPECT_EQ(FieldType::bytes(BytesOptions{true, false, true, false}).debug(),
            "Bytes(BytesOptions { indexed: true, fieldnorms: false, fast: true, stored: false })");
  EXPECT_EQ(FieldType::facet(FacetOptions{true}).debug(), "Facet(FacetOptions { stored: true })");
}

}  // namespace
}  // namespace trovex
