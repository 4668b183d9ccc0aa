/*
 * Feeds JSON text to the schema reader and checks what the lookup functions answer: field numbers,
 * path prefixes, column names, tokenizers and exact error texts. Schemas expected to load go
 * through read_schema, while tests of reading errors call schema_deserialize_text and look at the
 * error itself. A Field number is the position of the entry in the JSON array, so reordering the
 * entries of a test schema changes the numbers its checks expect. Each test builds its own schemas
 * and shares no state with the others.
 */
#include "trovex/schema/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trovex/testing/installed_schema.h"

namespace trovex {
namespace {

using testing::installed_schema_json;

Schema read_schema(const std::string& json) {
  auto schema = schema_deserialize_text(json);
  // The streamed text is evaluated only when the check fails, so error() is not called on a schema
  // that loaded.
  EXPECT_TRUE(schema.ok()) << json << "\n" << schema.error().debug();
  return std::move(schema).value();
}

TEST(Schema, InstalledSchemaReadsIntoItsTable) {
  const Schema schema = read_schema(installed_schema_json());
  struct Row {
    const char* name;
    RecordLevel record;
    const char* tokenizer;
  };
  // Rows stand in the order of the installed schema's array, because the loop uses i both as row
  // index and as Field number.
  const Row rows[] = {
      {"title", RecordLevel::WithFreqsAndPositions, "default"}, {"title_raw", RecordLevel::Basic, "raw"},
      {"body", RecordLevel::WithFreqsAndPositions, "default"},  {"source", RecordLevel::Basic, "raw"},
      {"id", RecordLevel::Basic, "raw"},                        {"code", RecordLevel::Basic, "raw"},
      {"location", RecordLevel::Basic, "raw"},                  {"doc_type", RecordLevel::Basic, "raw"},
      {"paragraph_ref", RecordLevel::Basic, "raw"},
  };
  // Stops the test on a different count: get_field_entry is fatal for a Field outside the schema,
  // which would end the whole test program.
  ASSERT_EQ(schema.num_fields(), 9u);
  for (uint32_t i = 0; i < 9; ++i) {
    const FieldEntry& entry = schema.get_field_entry(Field(i));
    EXPECT_EQ(entry.name, rows[i].name);
    ASSERT_EQ(entry.field_type.kind(), FieldTypeKind::Str);
    const TextOptions& options = entry.field_type.text_options();
    // Must be an ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(options.indexing.has_value());
    EXPECT_EQ(options.indexing->record, rows[i].record) << entry.name;
    EXPECT_EQ(options.indexing->tokenizer.name, rows[i].tokenizer) << entry.name;
    EXPECT_TRUE(options.indexing->fieldnorms);
    EXPECT_TRUE(options.stored);
    EXPECT_FALSE(options.fast.has_column());
    EXPECT_EQ(schema_get_field(schema, rows[i].name).value(), Field(i));
  }
  // Pins the whole debug text, which tokenizer_for_field also embeds in its error messages.
  EXPECT_EQ(schema.get_field_entry(Field(0)).debug(),
            "FieldEntry { name: \"title\", field_type: Str(TextOptions { indexing: Some(TextFieldIndexing { record: "
            "WithFreqsAndPositions, fieldnorms: true, tokenizer: TokenizerName(\"default\") }), stored: true, fast: "
            "IsEnabled(false), coerce: false }) }");

  // Differs from the field "title" only in case, so it shows that names are not folded.
  const Result<Field> missing = schema_get_field(schema, "Title");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), EngineErrorKind::FieldNotFound);
  EXPECT_EQ(missing.error().display(), "The field does not exist: 'Title'");
}

TEST(Schema, FindFieldByPath) {
  const Schema schema = read_schema(R"([
    {"name": "title", "type": "text", "options": {}},
    {"name": "attrs", "type": "json_object", "options": {"stored": true, "fast": false}},
    {"name": "a", "type": "json_object", "options": {"stored": true, "fast": false}},
    {"name": "a.b", "type": "json_object", "options": {"stored": true, "fast": false}},
    {"name": "x.y", "type": "json_object", "options": {"stored": true, "fast": false}}
  ])");
  struct Case {
    std::string path;
    std::optional<uint32_t> field;
    std::string rest;
  };
  // Both "a" and "a.b" are fields, so "a.b.c" must pick the longer one (3, rest "c"), while
  // "a.c.d" falls back to "a" because "a.c" is no field. In `a\.b.c` the escaped dot is no place
  // to split: the only prefix is `a\.b`, which unescapes to "a.b". `x\.y` has no unescaped dot,
  // and a whole path is compared as written, so it does not find "x.y".
  const std::vector<Case> cases = {
      {"title", 0, ""},
      {"title.", 0, ""},
      {"nosuch.x", std::nullopt, ""},
      {"attrs.color.name", 1, "color.name"},
      {"attrs", 1, ""},
      {"a.b.c", 3, "c"},
      {"a.c.d", 2, "c.d"},
      {"a\\.b.c", 3, "c"},
      {"x\\.y.z\\.w", 4, "z\\.w"},
      {"x\\.y", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto found = schema_find_field(schema, c.path);
    if (!c.field.has_value()) {
      EXPECT_FALSE(found.has_value()) << c.path;
      continue;
    }
    ASSERT_TRUE(found.has_value()) << c.path;
    EXPECT_EQ(found->first, Field(*c.field)) << c.path;
    EXPECT_EQ(found->second, c.rest) << c.path;
  }
  // Without "a.b" in the schema, the same path "a.b.c" resolves to "a" and leaves "b.c".
  const Schema only_a = read_schema(R"([{"name": "a", "type": "json_object", "options": {"stored": true, "fast": false}}])");
  const auto found = schema_find_field(only_a, "a.b.c");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->second, "b.c");
}

TEST(Schema, JsonColumnName) {
  // The literals are split after \x01 because a hex escape takes in every hex digit that follows;
  // "\x01color" would swallow the c.
  EXPECT_EQ(json_column_name("attrs", "color.name", false), "attrs\x01" "color\x01" "name");
  // An escaped dot belongs to its segment, so `a\.b` is one segment and keeps its dot until
  // expand_dots turns it into 0x01.
  EXPECT_EQ(json_column_name("attrs", "a\\.b", false), "attrs\x01" "a.b");
  EXPECT_EQ(json_column_name("attrs", "a\\.b", true), "attrs\x01" "a\x01" "b");
  // The dot of the field name itself stays, even with expand_dots.
  EXPECT_EQ(json_column_name("my.attrs", "k", true), "my.attrs\x01" "k");
}

TEST(Schema, EntryMembersInAnyOrder) {
  // Covers options placed before the type they depend on, an unknown member with a nested value,
  // and a type written as a map with a null value.
  const Schema schema = read_schema(
      R"([{"options": {"indexed": true, "stored": false}, "name": "x", "type": "u64", "comment": {"a": [1]}},
          {"type": {"date": null}, "name": "when", "options": {"indexed": true, "fieldnorms": true, "stored": true}}])");
  EXPECT_EQ(schema.get_field_entry(Field(0)).name, "x");
  // The JSON sets a single option to true, yet two flags are expected true: an option left out
  // does not simply read as false.
  EXPECT_EQ(schema.get_field_entry(Field(0)).field_type,
            FieldType::numeric(FieldTypeKind::U64, NumericOptions{true, true, false, false, false}));
  EXPECT_EQ(schema.get_field_entry(Field(1)).field_type.kind(), FieldTypeKind::Date);
  EXPECT_EQ(read_schema("[]").num_fields(), 0u);
}

TEST(Schema, ReadErrors) {
  const std::string tags = "one of `text`, `u64`, `i64`, `f64`, `bool`, `date`, `facet`, `bytes`, `json_object`, `ip_addr`";
  struct Case {
    std::string json;
    std::string message;
  };
  // In the second case the options come before the type, and the error is still the one for u64
  // options; empty options are accepted for text, as the first case shows. The unknown "comment"
  // member there draws no error.
  const std::vector<Case> cases = {
      {R"([{"name": "body", "type": "text", "options": {}}, {"name": "body", "type": "u64", "options": {"indexed": true, "stored": true}}])",
       "Field already exists in schema body"},
      {R"([{"options": {}, "name": "x", "type": "u64", "comment": 1}])", "missing field `indexed`"},
      {R"([{"name": "x", "type": "u64"}])", "missing field `options`"},
      {R"([{"name": "x", "options": {}}])", "missing field `type`"},
      {R"([{"type": "text", "options": {}}])", "missing field `name`"},
      {R"([{"name": "x", "type": "string", "options": {}}])", "unknown variant `string`, expected " + tags},
      {R"([{"name": "x", "name": "y", "type": "text", "options": {}}])", "duplicate field `name`"},
      {R"([{"name": "x", "type": "text", "type": "text", "options": {}}])", "duplicate field `type`"},
      {R"([{"name": "x", "type": "text", "options": {}, "options": {}}])", "duplicate field `options`"},
      {R"([{"name": 1, "type": "text", "options": {}}])", "invalid type: integer `1`, expected a string"},
      {R"([["x", "text", {}]])", "invalid type: sequence, expected struct FieldEntry"},
      {R"({"fields": []})", "invalid type: map, expected struct Schema"},
      {R"([{"name": "x", "type": 5, "options": {}}])", "invalid type: integer `5`, expected string or map"},
  };
  for (const Case& c : cases) {
    const auto schema = schema_deserialize_text(c.json);
    ASSERT_FALSE(schema.ok()) << c.json;
    // Compares the message without its position, which the next test checks.
    EXPECT_EQ(schema.error().message, c.message) << c.json;
  }
}

TEST(Schema, DuplicateNameNamesItsEntryPosition) {
  const auto schema = schema_deserialize_text("[{\"name\": \"a\", \"type\": \"text\", \"options\": {}},\n"
                                              " {\"name\": \"a\", \"type\": \"text\", \"options\": {}}]");
  ASSERT_FALSE(schema.ok());
  EXPECT_EQ(schema.error().debug(), "Error(\"Field already exists in schema a\", line: 2, column: 45)");
}

TEST(Schema, TokenizerForField) {
  const Schema schema = read_schema(R"([
    {"name": "title", "type": "text", "options": {"indexing": {"record": "position", "tokenizer": "default"}}},
    {"name": "n", "type": "u64", "options": {"indexed": true, "stored": true}},
    {"name": "plain", "type": "text", "options": {"stored": true}},
    {"name": "odd", "type": "text", "options": {"indexing": {"tokenizer": "nosuch"}}},
    {"name": "attrs", "type": "json_object", "options": {"stored": true, "fast": false, "indexing": {"tokenizer": "raw"}}}
  ])");
  const TokenizerManager tokenizers;

  auto title = tokenizer_for_field(schema, tokenizers, Field(0));
  ASSERT_TRUE(title.ok());
  auto cursor = title.value().tokenize("Hello, World!");
  // The cursor starts before the first token, so advance() has to succeed before token() is read.
  ASSERT_TRUE(cursor->advance());
  EXPECT_EQ(cursor->token().text, "hello");

  auto attrs = tokenizer_for_field(schema, tokenizers, Field(4));
  ASSERT_TRUE(attrs.ok());

  // This field is indexed, but the kind of the field decides first: the error is SchemaError, not
  // the one about indexing options.
  const auto number = tokenizer_for_field(schema, tokenizers, Field(1));
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error().kind(), EngineErrorKind::SchemaError);
  EXPECT_EQ(number.error().text(), "\"n\" is not a text field.");

  const auto plain = tokenizer_for_field(schema, tokenizers, Field(2));
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().kind(), EngineErrorKind::InvalidArgument);
  EXPECT_EQ(plain.error().text(), "No indexing options set for field " + schema.get_field_entry(Field(2)).debug());

  // An unregistered tokenizer name does not stop the schema from loading; it fails only when the
  // chain is requested. The expected text also shows the defaults for what the JSON omits: record
  // Basic and fieldnorms true.
  const auto odd = tokenizer_for_field(schema, tokenizers, Field(3));
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().kind(), EngineErrorKind::InvalidArgument);
  EXPECT_EQ(odd.error().text(),
            "No Tokenizer found for field FieldEntry { name: \"odd\", field_type: Str(TextOptions { indexing: "
            "Some(TextFieldIndexing { record: Basic, fieldnorms: true, tokenizer: TokenizerName(\"nosuch\") }), "
            "stored: false, fast: IsEnabled(false), coerce: false }) }");
}

}  // namespace
}  // namespace trovex
