/*
 * Checks fast-field lookup against small columnar bodies built in memory and schemas written as
 * JSON. The first tests use bodies without columns, since name resolution depends on the schema
 * alone; later ones store columns and follow them through listing, selection by code and opening.
 * Throughout, the tests keep apart three outcomes: a value, a successful none, and an engine error
 * with its kind and message.
 */
#include "trovex/fastfield/segment_fast_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trovex-columnar/columnar_format.h"
#include "trovex-columnar/testing/column_writer.h"
#include "trovex-columnar/testing/columnar_writer.h"
#include "trovex/testing/installed_schema.h"

namespace trovex {
namespace {

using columnar::ColumnCode;
using columnar::testing::columnar_body;
using columnar::testing::empty_columnar_body;

Schema schema_of(std::string_view json) {
  auto schema = schema_deserialize_text(json);
  // The streamed operands are evaluated only when the expectation fails, so error() is not called
  // on a good result.
  EXPECT_TRUE(schema.ok()) << json << schema.error().display();
  return std::move(schema).value();
}

SegmentFastFields open_ok(const std::vector<uint8_t>& body, Schema schema) {
  auto fast = SegmentFastFields::open(FileSlice(OwnedBytes::from_vector(body)), std::move(schema));
  EXPECT_TRUE(fast.ok()) << fast.error().debug();
  return std::move(fast).value();
}

std::optional<std::string> resolved(const SegmentFastFields& fast, std::string_view path) {
  auto name = fast_field_resolve_column_name(fast, path);
  EXPECT_TRUE(name.ok()) << path << ": " << name.error().debug();
  // A failed lookup is recorded as a test failure and then read as none, so a loop over many paths
  // goes on to the remaining ones.
  return name.ok() ? *name : std::nullopt;
}

// The fields cover each way of being fast or not: a plain flag, an object naming a tokenizer
// (meta), and a facet with no flag at all (tags). title, slow and blob are switched off. attrs and
// meta are both fast JSON fields but differ in expand_dots_enabled, which changes their column
// names.
const char* kMixedSchema = R"([
  {"name": "title", "type": "text", "options": {"stored": true, "fast": false}},
  {"name": "label", "type": "text", "options": {"fast": true}},
  {"name": "count", "type": "u64", "options": {"indexed": false, "stored": false, "fast": true}},
  {"name": "slow", "type": "i64", "options": {"indexed": false, "stored": false, "fast": false}},
  {"name": "tags", "type": "facet", "options": {"stored": false}},
  {"name": "attrs", "type": "json_object", "options": {"stored": false, "fast": true, "expand_dots_enabled": true}},
  {"name": "meta", "type": "json_object", "options": {"stored": false, "fast": {"with_tokenizer": "raw"}}},
  {"name": "when", "type": "date", "options": {"indexed": false, "fieldnorms": false, "stored": false, "fast": true}},
  {"name": "addr", "type": "ip_addr", "options": {"indexed": false, "fieldnorms": false, "stored": false, "fast": true}},
  {"name": "blob", "type": "bytes", "options": {"indexed": false, "fieldnorms": false, "stored": false, "fast": false}}
])";

TEST(SegmentFastFields, InstalledFieldsAreNotFast) {
  // The body has rows but no columns, so the errors below can come only from the schema's options.
  const SegmentFastFields fast = open_ok(empty_columnar_body(4), schema_of(testing::installed_schema_json()));
  EXPECT_EQ(fast.columnar().num_rows(), 4u);
  for (const char* path : {"title", "body", "title_raw", "paragraph_ref"}) {
    auto name = fast_field_resolve_column_name(fast, path);
    ASSERT_FALSE(name.ok()) << path;
    ASSERT_EQ(name.error().kind(), EngineErrorKind::InvalidArgument);
    EXPECT_EQ(name.error().text(), "Field \"" + std::string(path) + "\" is not configured as fast field");
    // The lookup by code must pass on the resolver's error unchanged, and not report an absent
    // column as none.
    auto entry = segment_fast_fields_column_entry(fast, path, ColumnCode::Str);
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error().text(), name.error().text());
  }
  // text() is the bare message; display() puts the error kind's wording in front and single quotes
  // around it.
  EXPECT_EQ(fast_field_resolve_column_name(fast, "title").error().display(),
            "An invalid argument was passed: 'Field \"title\" is not configured as fast field'");
  // An unknown name is a successful none, unlike the known but not fast fields above.
  EXPECT_EQ(resolved(fast, "nothing"), std::nullopt);
  // A path into a text field is no field at all, not an error.
  EXPECT_EQ(resolved(fast, "title.x"), std::nullopt);
}

TEST(SegmentFastFields, ResolvesColumnNamesByFieldType) {
  const SegmentFastFields fast = open_ok(empty_columnar_body(1), schema_of(kMixedSchema));
  // The literals are split after \x01 because a hex escape takes in every hex digit that follows:
  // "\x01color" would read the c as part of the escape. A JSON field without a path resolves to
  // its bare name, and a path into the numeric count resolves to none.
  const struct {
    const char* path;
    std::optional<std::string> name;
  } cases[] = {
      {"label", "label"},
      {"count", "count"},
      {"tags", "tags"},  // facets are always fast
      {"when", "when"},
      {"addr", "addr"},
      {"attrs", "attrs"},
      {"attrs.color", "attrs\x01" "color"},
      {"attrs.a\\.b", "attrs\x01" "a\x01" "b"},  // expand_dots turns an escaped dot into 0x01 as well
      {"meta.a\\.b", "meta\x01" "a.b"},
      {"count.x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(fast, c.path), c.name) << c.path;
  // One integer, one bytes and one text field, so the fast option is read from three different
  // option sets.
  for (const char* path : {"slow", "blob", "title"}) {
    auto name = fast_field_resolve_column_name(fast, path);
    ASSERT_FALSE(name.ok()) << path;
    EXPECT_EQ(name.error().text(), "Field \"" + std::string(path) + "\" is not configured as fast field");
  }
  // The whole requested path is quoted, with escapes.
  auto quoted = fast_field_resolve_column_name(
      open_ok(empty_columnar_body(1), schema_of(R"([{"name": "a\"b", "type": "u64", "options": {"indexed": true, "stored": false}}])")), "a\"b");
  ASSERT_FALSE(quoted.ok());
  // The name a"b appears in the message with a backslash before its inner quote, inside the outer
  // pair of quotes.
  EXPECT_EQ(quoted.error().text(), "Field \"a\\\"b\" is not configured as fast field");
}

TEST(SegmentFastFields, FindsTheColumnEntryOfACode) {
  // Each row is a column name, a code and the column's raw bytes. The bytes are placeholder
  // letters, not valid columns, which works because listing and picking an entry do not open it.
  // count is given with code 1 before code 0 to show that the listing comes back in ascending
  // code.
  const std::vector<uint8_t> body = columnar_body({{"count", 1, {'u'}},
                                                   {"count", 0, {'i', 'i'}},
                                                   {"attrs\x01" "color", 4, {'s'}},
                                                   {"count2", 1, {'x'}}},
                                                  {.num_rows = 3});
  const SegmentFastFields fast = open_ok(body, schema_of(kMixedSchema));
  auto columns = segment_fast_fields_columns(fast, "count");
  ASSERT_TRUE(columns.ok());
  // Two and not three: count2 shares the prefix but is a different name, so matching is on the
  // whole name.
  ASSERT_EQ((*columns)->size(), 2u);
  EXPECT_EQ((**columns)[0].code, ColumnCode::I64);
  EXPECT_EQ((**columns)[1].code, ColumnCode::U64);
  auto u64 = segment_fast_fields_column_entry(fast, "count", ColumnCode::U64);
  ASSERT_TRUE(u64.ok() && u64->has_value());
  // The U64 column was written with one byte and the I64 column with two, so the length proves
  // which entry was picked.
  EXPECT_EQ((*u64)->bytes.read_all()->len(), 1u);
  EXPECT_EQ((*u64)->format_version, 2u);
  auto str = segment_fast_fields_column_entry(fast, "attrs.color", ColumnCode::Str);
  ASSERT_TRUE(str.ok() && str->has_value());
  // Three routes to none: the name has columns but not of this code, the field is fast but has no
  // column stored, and the schema has no such field.
  EXPECT_EQ(*segment_fast_fields_column_entry(fast, "count", ColumnCode::F64), std::nullopt);
  EXPECT_EQ(*segment_fast_fields_column_entry(fast, "label", ColumnCode::Str), std::nullopt);
  EXPECT_EQ(*segment_fast_fields_column_entry(fast, "missing", ColumnCode::U64), std::nullopt);
}

TEST(SegmentFastFields, OpensU64TextAndIpColumns) {
  namespace w = columnar::testing;
  const auto full = [](const std::vector<uint64_t>& values) {
    return w::numeric_column(w::full_index(), w::bitpacked_section(values));
  };
  // Both count columns hold different values so that the first one read identifies the column. The
  // column for "when" has a valid index followed by a lone byte 9 in place of its values, so it
  // can be listed but not opened.
  const std::vector<uint8_t> body = columnar_body(
      {{"count", 1, full({5, 6})},
       {"count", 0, full({1, 2})},
       {"attrs\x01" "color", 4, w::dictionary_column(sstable::testing::SSTableWriter().add("blue").add("red").finish(), full({1, 0}))},
       {"addr", 6, w::numeric_column(w::full_index(), w::compact_space_section({{7, 8}}, {2, 1}, 2, 7, 8))},
       {"when", 7, w::numeric_column(w::full_index(), {9})}},
      {.num_rows = 2});
  const SegmentFastFields fast = open_ok(body, schema_of(kMixedSchema));
  // With no list the lowest code wins; a list only filters, its order does not matter.
  const struct {
    std::optional<std::vector<ColumnCode>> allowed;
    ColumnCode code;
    uint64_t first_value;
  } cases[] = {
      {std::nullopt, ColumnCode::I64, 1},
      {std::vector<ColumnCode>{ColumnCode::U64}, ColumnCode::U64, 5},
      {std::vector<ColumnCode>{ColumnCode::U64, ColumnCode::I64}, ColumnCode::I64, 1},
  };
  for (const auto& c : cases) {
    auto column = segment_fast_fields_u64_column(fast, "count", c.allowed);
    ASSERT_TRUE(column.ok() && column->has_value()) << column.error().debug();
    EXPECT_EQ((*column)->second, c.code);
    // The I64 column also reads back its stored 1, since opening as u64 does not convert to signed
    // values.
    EXPECT_EQ((*column)->first.values->get_val(0), c.first_value);
  }
  // The field has columns, but the filter excludes both, which is none and not an error.
  EXPECT_EQ(*segment_fast_fields_u64_column(fast, "count", std::vector<ColumnCode>{ColumnCode::F64}), std::nullopt);
  auto text = segment_fast_fields_text_column(fast, "attrs.color");
  ASSERT_TRUE(text.ok() && text->has_value());
  // The ordinals were written as {1, 0}, so row 1 reads 0.
  EXPECT_EQ((*text)->ordinals.values->get_val(1), 0u);
  EXPECT_EQ(*segment_fast_fields_text_column(fast, "label"), std::nullopt);
  auto ip = segment_fast_fields_ip_column(fast, "addr");
  ASSERT_TRUE(ip.ok() && ip->has_value());
  // Row 0 was stored as compact value 2 within the range 7 to 8, which expands to address 8.
  EXPECT_EQ((*ip)->values->get_val(0), columnar::u128_to_ipv6(8));
  // Opening errors reach the caller as IoError.
  auto damaged = segment_fast_fields_u64_column(fast, "when");
  ASSERT_FALSE(damaged.ok());
  ASSERT_EQ(damaged.error().kind(), EngineErrorKind::IoError);
  EXPECT_EQ(damaged.error().io_error()->message(), "Failed to read codec type");
}

TEST(SegmentFastFields, ColumnarErrorsAreIoErrors) {
  std::vector<uint8_t> body = empty_columnar_body(1);
  // Only this one byte of an otherwise valid body changes, so the version check alone makes open
  // fail.
  body[body.size() - 8] = 3;  // format version 3
  auto fast = SegmentFastFields::open(FileSlice(OwnedBytes::from_vector(body)), schema_of(kMixedSchema));
  ASSERT_FALSE(fast.ok());
  ASSERT_EQ(fast.error().kind(), EngineErrorKind::IoError);
  EXPECT_EQ(fast.error().io_error()->message(), "Invalid data");
  // A listing that fails reaches the caller as IoError too.
  const std::vector<uint8_t> damaged = columnar_body({{"count", 9, {'u'}}});
  // open_ok succeeds on this body: the unknown code 9 is noticed only when the columns of "count"
  // are listed, even though the caller asked for U64.
  auto entry = segment_fast_fields_column_entry(open_ok(damaged, schema_of(kMixedSchema)), "count", ColumnCode::U64);
  ASSERT_FALSE(entry.ok());
  ASSERT_EQ(entry.error().kind(), EngineErrorKind::IoError);
  EXPECT_EQ(entry.error().io_error()->message(), "Unknown column code `9`");
}

}  // namespace
}  // namespace trovex
