/*
 * Builds small columnar files in memory, lists their columns through ColumnarFileReader and opens
 * the entries as typed columns or as u64 columns. The helpers run the path from bytes to reader to
 * entry to column, and the reader is gone before an entry is opened. The tests check the variant
 * and contents per column code, the multivalued layout per format version, the u64 view, and the
 * errors for damaged columns.
 */
#include "trovex-columnar/column.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trovex-columnar/column_error.h"
#include "trovex-columnar/columnar_reader.h"
#include "trovex-columnar/column_values/value_mapping.h"
#include "trovex-columnar/testing/column_writer.h"
#include "trovex-columnar/testing/columnar_writer.h"

namespace trovex::columnar {
namespace {

using testing::Bytes;

Bytes dictionary_of(const std::vector<std::string>& terms) {
  sstable::testing::SSTableWriter writer;
  for (const std::string& term : terms) writer.add(term);
  return writer.finish();
}

// Gives the u64 words that stand for signed values under I64Mapping, for writing test columns and
// for expecting them back.
std::vector<uint64_t> stored_of(std::initializer_list<int64_t> values) {
  std::vector<uint64_t> out;
  for (int64_t v : values) out.push_back(I64Mapping::to_stored(v));
  return out;
}

// One segment of three documents with a column of every code.
Bytes three_document_body() {
  // The stored numbers are codes, not addresses: row 0 has code 1 and reads as 10, row 1 has code
  // 12 and reads as 100, since the range 10 to 20 takes the eleven codes before it.
  const Bytes ip_values = testing::compact_space_section({{10, 20}, {100, 100}}, {1, 12, 5}, 4, 10, 100);
  // Two columns share the name "num" and differ in code; the tests find code 0 at position 0
  // although it is written second. Its values -5 and 7 belong to documents 0 and 2. In "f",
  // document 0 owns rows 0 and 1, document 1 owns none and document 2 owns row 2.
  return testing::columnar_body(
      {
          {"num", 1, testing::numeric_column(testing::full_index(), testing::bitpacked_section({3, 9, 27}))},
          {"num", 0,
           testing::numeric_column(testing::optional_index(3, {0, 2}), testing::bitpacked_section(stored_of({-5, 7})))},
          {"f", 2,
           testing::numeric_column(testing::multivalued_index_v2(3, {0, 2}, {0, 2, 3}),
                                   testing::linear_section_of({F64Mapping::to_stored(1.5), F64Mapping::to_stored(-2.0),
                                                               F64Mapping::to_stored(0.0)},
                                                              0))},
          {"b", 5, testing::numeric_column(testing::full_index(), testing::bitpacked_section({1, 0, 1}))},
          {"d", 7,
           testing::numeric_column(testing::full_index(), testing::blockwise_section_of(stored_of({-1, 0, 86400}), 0))},
          {"ip", 6, testing::numeric_column(testing::full_index(), ip_values)},
          {"s", 4,
           testing::dictionary_column(dictionary_of({"apple", "banana", "cherry"}),
                                      testing::numeric_column(testing::full_index(), testing::bitpacked_section({2, 0, 1})))},
          {"raw", 3,
           testing::dictionary_column(dictionary_of({"x"}),
                                      testing::numeric_column(testing::full_index(), testing::bitpacked_section({0, 0, 0})))},
      },
      {.num_rows = 3, .format_version = 2});
}

// The entries of one name, listed from a reader that is gone when they are returned.
std::vector<ColumnEntry> entries_of(const Bytes& body, std::string_view name) {
  auto reader = ColumnarFileReader::open(FileSlice(OwnedBytes::from_vector(body)));
  EXPECT_TRUE(reader.ok());
  auto entries = reader->read_columns(name);
  EXPECT_TRUE(entries.ok());
  // EXPECT does not stop the function, so a failed listing gives an empty vector, and the callers'
  // at() then throws instead of reading past the end.
  return entries.ok() ? *entries : std::vector<ColumnEntry>{};
}

// Uses EXPECT because the ASSERT macros need a function returning void. The entries are destroyed
// on return, so the column has to live on without them.
TypedColumn open_one(const Bytes& body, std::string_view name, size_t i = 0) {
  const std::vector<ColumnEntry> entries = entries_of(body, name);
  EXPECT_GT(entries.size(), i);
  Result<TypedColumn> column = entries.at(i).open();
  EXPECT_TRUE(column.ok()) << column.error().debug();
  return std::move(column).value();
}

TEST(ColumnEntry, OpensEveryCodeAsItsVariant) {
  const Bytes body = three_document_body();
  const TypedColumn i64 = open_one(body, "num", 0);
  // The variant position differs from the column code: i64 has code 0 and position 1, bool code 5
  // and position 0. ASSERT comes first because std::get throws on another alternative.
  ASSERT_EQ(i64.index(), 1u);
  const auto& optional = std::get<Column<int64_t>>(i64);
  EXPECT_EQ(optional.index.kind(), ColumnIndexKind::Optional);
  EXPECT_EQ(optional.num_docs(), 3u);
  // get_val takes a row, not a document: row 1 is the second value, owned by document 2.
  EXPECT_EQ(optional.values->get_val(1), 7);
  // Document 1 has no value, so the range covers just the row of document 2.
  EXPECT_EQ(optional.index.doc_range_to_rows(1, 3), (RowRange{1, 2}));

  const TypedColumn u64 = open_one(body, "num", 1);
  ASSERT_EQ(u64.index(), 2u);
  EXPECT_EQ(std::get<Column<uint64_t>>(u64).values->get_val(2), 27u);

  const TypedColumn f64 = open_one(body, "f");
  ASSERT_EQ(f64.index(), 3u);
  const auto& multi = std::get<Column<double>>(f64);
  std::vector<uint32_t> rows;
  // Both bounds are inclusive: 0.0 in row 2 matches the upper bound, -2.0 in row 1 lies inside and
  // 1.5 in row 0 is out.
  multi.values->row_ids_in_value_range(-3.0, 0.0, 0, 3, rows);
  EXPECT_EQ(rows, (std::vector<uint32_t>{1, 2}));
  // Row 1 is the second value of document 0, and row 2 belongs to document 2.
  multi.index.rows_to_docs_in_place(0, rows);
  EXPECT_EQ(rows, (std::vector<uint32_t>{0, 2}));

  const TypedColumn boolean = open_one(body, "b");
  ASSERT_EQ(boolean.index(), 0u);
  EXPECT_FALSE(std::get<Column<bool>>(boolean).values->get_val(1));

  const TypedColumn date = open_one(body, "d");
  ASSERT_EQ(date.index(), 5u);
  EXPECT_EQ(std::get<Column<DateTime>>(date).values->get_val(2), DateTime{86400});

  // Not const, unlike the other columns, because it is moved from at the end of the test.
  TypedColumn ip = open_one(body, "ip");
  ASSERT_EQ(ip.index(), 4u);
  EXPECT_EQ(std::get<Column<Ipv6Address>>(ip).values->get_val(1), u128_to_ipv6(100));

  const TypedColumn raw = open_one(body, "raw");
  ASSERT_EQ(raw.index(), 6u);
  const TypedColumn text = open_one(body, "s");
  ASSERT_EQ(text.index(), 7u);
  EXPECT_EQ(std::get<TextColumn>(text).dictionary->term_count(), 3u);

  // A dictionary alone does not make a text column: "raw" has one too but opens as a different
  // alternative and is refused.
  EXPECT_FALSE(typed_column_into_text(raw));
  EXPECT_FALSE(typed_column_into_text(u64));
  std::optional<TextColumn> into_text = typed_column_into_text(text);
  ASSERT_TRUE(into_text);
  // Row 0 holds ordinal 2, the last of the three terms.
  EXPECT_EQ(into_text->ordinals.values->get_val(0), 2u);
  EXPECT_FALSE(typed_column_into_ip(u64));
  std::optional<Column<Ipv6Address>> into_ip = typed_column_into_ip(std::move(ip));
  ASSERT_TRUE(into_ip);
  EXPECT_EQ(into_ip->values->get_val(0), u128_to_ipv6(10));
}

// The file's format version picks the multi-valued layout: the same index bytes mean v1 here.
TEST(ColumnEntry, MultivaluedLayoutFollowsTheFormatVersion) {
  // Starts {0, 2, 2, 3} give document 0 rows 0 and 1, document 1 none and document 2 row 2.
  const Bytes column = testing::numeric_column(testing::multivalued_index_v1({0, 2, 2, 3}),
                                               testing::bitpacked_section({4, 5, 6}));
  const Bytes v1 = testing::columnar_body({{"m", 1, column}}, {.num_rows = 3, .format_version = 1});
  const TypedColumn opened = open_one(v1, "m");
  const auto& multi = std::get<Column<uint64_t>>(opened);
  EXPECT_EQ(multi.num_docs(), 3u);
  EXPECT_EQ(multi.index.doc_range_to_rows(1, 3), (RowRange{2, 3}));
  std::vector<uint32_t> rows = {0, 1, 2};
  // Rows 0 and 1 share document 0, so three rows become two documents.
  multi.index.rows_to_docs_in_place(0, rows);
  EXPECT_EQ(rows, (std::vector<uint32_t>{0, 2}));
  // Read as version 2 the start column is no optional index followed by a trailer.
  const Bytes v2 = testing::columnar_body({{"m", 1, column}}, {.num_rows = 3, .format_version = 2});
  // Listing the entries still works; the mismatch appears when the column itself is opened.
  EXPECT_FALSE(entries_of(v2, "m").at(0).open().ok());
}

TEST(ColumnEntry, OpenAsU64GivesStoredWordsOrdinalsAndCodes) {
  const Bytes body = three_document_body();
  // Reads every row up to value_count(), which counts values rather than documents: the optional
  // "num" column yields two words for three documents.
  auto as_u64 = [&](std::string_view name, size_t i = 0) {
    Result<Column<uint64_t>> column = entries_of(body, name).at(i).open_as_u64();
    EXPECT_TRUE(column.ok()) << column.error().debug();
    std::vector<uint64_t> out;
    for (uint32_t row = 0; row < column->values->value_count(); ++row) out.push_back(column->values->get_val(row));
    return out;
  };
  // The words come back as stored, without mapping to signed values, so the expectation goes
  // through stored_of.
  EXPECT_EQ(as_u64("num", 0), stored_of({-5, 7}));
  EXPECT_EQ(as_u64("f"), (std::vector<uint64_t>{F64Mapping::to_stored(1.5), F64Mapping::to_stored(-2.0),
                                                F64Mapping::to_stored(0.0)}));
  EXPECT_EQ(as_u64("b"), (std::vector<uint64_t>{1, 0, 1}));
  EXPECT_EQ(as_u64("s"), (std::vector<uint64_t>{2, 0, 1}));
  // These are the codes given to the writer, where the typed column returns addresses.
  EXPECT_EQ(as_u64("ip"), (std::vector<uint64_t>{1, 12, 5}));
}

TEST(ColumnEntry, OpeningRefusesDamagedColumns) {
  const Bytes dictionary = dictionary_of({"a"});
  Bytes dictionary_far = testing::dictionary_column(
      dictionary, testing::numeric_column(testing::full_index(), testing::bitpacked_section({0})));
  // Changes a byte of the trailer so that the dictionary length it records exceeds the bytes
  // present.
  dictionary_far[dictionary_far.size() - 2] = 1;
  // The two handwritten columns fail on the trailer: three bytes cannot hold the 4-byte index
  // length, and a length of 9 does not fit the single byte before it. The last case has two set
  // documents but three values.
  const struct {
    const char* name;
    uint8_t code;
    Bytes bytes;
    std::string message;
  } cases[] = {
      {"shorter than its trailer", 1, {1, 0, 0}, kMidPastLenText},
      {"index length past the trailer", 1, {0, 0x09, 0, 0, 0}, kMidPastLenText},
      {"index code 3", 1, testing::numeric_column({3}, testing::bitpacked_section({1})), kInvalidDataText},
      {"values codec 7", 5, testing::numeric_column(testing::full_index(), {7}), kCodecTypeText},
      {"ip values codec 0", 6, testing::numeric_column(testing::full_index(), {0x80, 0}), "Unknown code `0.`"},
      {"dictionary length past the trailer", 4, dictionary_far, kMidPastLenText},
      {"index and values disagree", 0,
       testing::numeric_column(testing::optional_index(3, {0, 2}), testing::bitpacked_section({1, 2, 3})),
       kRowCountText},
  };
  for (const auto& c : cases) {
    const Bytes body = testing::columnar_body({{"c", c.code, c.bytes}}, {.num_rows = 3});
    // The surrounding file is well formed, so listing succeeds and the damage is met on opening.
    const ColumnEntry entry = entries_of(body, "c").at(0);
    // Both ways of opening must refuse the column with the same error.
    for (bool as_u64 : {false, true}) {
      // Held by value because the Result it comes from is a temporary that ends with this
      // statement.
      const EngineError error = as_u64 ? entry.open_as_u64().error() : entry.open().error();
      // Stops here on another kind of error, before the next lines dereference io_error().
      ASSERT_EQ(error.kind(), EngineErrorKind::IoError) << c.name;
      EXPECT_EQ(error.io_error()->kind(), IoErrorKind::InvalidData) << c.name;
      EXPECT_EQ(error.io_error()->message(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace trovex::columnar
