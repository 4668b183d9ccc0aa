/*
 * Checks that a columnar body opens, lists exactly the columns of a requested name, and reports
 * damage with the right error kind and text. Intact bodies come from the fixture writer. Damaged
 * ones are made either by replacing the footer, which must fail in open, or by framing a key block
 * by hand, which opens and must fail only in read_columns. listed flattens entries to strings so
 * that code, bytes, version and order are compared at once.
 */
#include "trovex-columnar/columnar_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trovex-columnar/columnar_format.h"
#include "trovex-columnar/testing/columnar_writer.h"
#include "trovex-sstable/sstable_error.h"

namespace trovex::columnar {
namespace {

using testing::columnar_body;
using testing::columnar_footer;
using testing::ColumnFixture;
using testing::empty_columnar_body;

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

void expect_io_error(const EngineError& error, IoErrorKind kind, const std::string& message) {
  // The kind is asserted first because io_error() is meaningful only for this kind. The assertion
  // leaves just this helper, not the calling test.
  ASSERT_EQ(error.kind(), EngineErrorKind::IoError) << error.debug();
  EXPECT_EQ(error.io_error()->kind(), kind) << error.debug();
  EXPECT_EQ(error.io_error()->message(), message);
}

ColumnarFileReader open_ok(const std::vector<uint8_t>& body) {
  Result<ColumnarFileReader> reader = ColumnarFileReader::open(FileSlice(OwnedBytes::from_vector(body)));
  EXPECT_TRUE(reader.ok()) << reader.error().debug();
  return std::move(reader).value();
}

// Each entry as "code:bytes".
std::vector<std::string> listed(const ColumnarFileReader& reader, std::string_view name) {
  Result<std::vector<ColumnEntry>> entries = reader.read_columns(name);
  EXPECT_TRUE(entries.ok()) << entries.error().debug();
  std::vector<std::string> out;
  // An empty list on failure cannot hide the error from tests that expect no columns: the EXPECT
  // above has already failed the test.
  if (!entries.ok()) return out;
  for (const ColumnEntry& entry : *entries) {
    const OwnedBytes b = *entry.bytes.read_all();
    // The format version is appended as well, so an entry reads "I64:i v1".
    out.push_back(std::string(column_code_name(entry.code)) + ":" + std::string(b.data(), b.data() + b.len()) +
                  " v" + std::to_string(entry.format_version));
  }
  return out;
}

TEST(ColumnarFileReader, EmptyBodyIs52BytesAndListsNothing) {
  const std::vector<uint8_t> body = empty_columnar_body(17);
  // The second row is the table's own footer: index offset 4 (just past the u32 0), key count 0
  // and version 3, in 8 + 8 + 4 bytes. With the first 12 bytes that makes the 32 passed to
  // columnar_footer as the table length, and 20 footer bytes complete the 52.
  std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // data u32 0, Fst length 0
                                   4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0};
  const std::vector<uint8_t> footer = columnar_footer(32, 17, 2, kColumnarMagic);
  expected.insert(expected.end(), footer.begin(), footer.end());
  ASSERT_EQ(body, expected);
  ASSERT_EQ(body.size(), 52u);
  EXPECT_EQ(std::vector<uint8_t>(body.end() - 4, body.end()), (std::vector<uint8_t>{0x02, 0x71, 0x77, 0x42}));
  const ColumnarFileReader reader = open_ok(body);
  EXPECT_EQ(reader.num_rows(), 17u);
  EXPECT_EQ(reader.format_version(), 2u);
  // The empty name and one ending in 0xFF are edges of the key range; the bound still forms
  // because the separator byte is appended before the last byte is raised.
  for (const char* name : {"", "title", "\xFF"}) EXPECT_TRUE(listed(reader, name).empty()) << name;
}

TEST(ColumnarFileReader, ListsExactlyTheColumnsOfOneName) {
  // The names are prefixes or extensions of one another, and code 1 of "title" is given before
  // code 0, so the listing order has to come from the sorted keys. The literal is split after \x01
  // because the c of "color" would otherwise be read as another hex digit.
  const std::vector<ColumnFixture> columns = {
      {"title", 1, bytes_of("u")},          {"title", 0, bytes_of("i")},
      {"title2", 4, bytes_of("s")},         {"attrs\x01" "color", 4, bytes_of("j")},
      {"attrs", 2, bytes_of("f")},          {"ti", 7, bytes_of("d")},
  };
  for (uint32_t table_version : {2u, 3u}) {
    for (bool zstd : {false, true}) {
      // Two keys per block put the two "title" columns in different blocks: sorted, the six keys
      // pair up as attrs and attrs\x01color, ti and title code 0, title code 1 and title2. Listing
      // "title" must therefore continue across a block boundary.
      const ColumnarFileReader reader = open_ok(columnar_body(
          columns, {.num_rows = 3, .format_version = 1,
                    .key_table = {.version = table_version, .keys_per_block = 2, .zstd = zstd}}));
      EXPECT_EQ(listed(reader, "title"), (std::vector<std::string>{"I64:i v1", "U64:u v1"}));
      EXPECT_EQ(listed(reader, "title2"), (std::vector<std::string>{"Str:s v1"}));
      EXPECT_EQ(listed(reader, "attrs"), (std::vector<std::string>{"F64:f v1"}));
      EXPECT_EQ(listed(reader, "attrs\x01" "color"), (std::vector<std::string>{"Str:j v1"}));
      EXPECT_EQ(listed(reader, "ti"), (std::vector<std::string>{"DateTime:d v1"}));
      EXPECT_TRUE(listed(reader, "t").empty());
      // The stored key continues with "color" after the 0x01, so it lies above the range of the
      // bare name "attrs\x01".
      EXPECT_TRUE(listed(reader, "attrs\x01").empty());
    }
  }
}

TEST(ColumnarFileReader, OpenRefusesBadFooters) {
  const std::vector<uint8_t> good = empty_columnar_body(1);
  // Keeps the intact 32-byte key table and replaces only the last 20 bytes, so each footer field
  // can be wrong on its own.
  auto with_footer = [&](uint64_t s, uint32_t version, uint32_t magic) {
    std::vector<uint8_t> body(good.begin(), good.end() - 20);
    const std::vector<uint8_t> footer = columnar_footer(s, 1, version, magic);
    body.insert(body.end(), footer.begin(), footer.end());
    return body;
  };
  std::vector<uint8_t> bad_table = with_footer(32, 2, kColumnarMagic);
  // The version is the last u32 of the 32-byte table, at bytes 28 to 31, and its low byte comes
  // first.
  bad_table[28] = 4;  // the key table's version
  // The two length cases stop at different places: 33 exceeds the 32 bytes before the footer and
  // fails in the reader, while 12 passes there but is less than the 20 bytes the key table needs
  // for its own footer. The key table's version error keeps its kind, Other.
  const struct {
    const char* name;
    std::vector<uint8_t> body;
    IoErrorKind kind;
    std::string message;
  } cases[] = {
      {"version 3", with_footer(32, 3, kColumnarMagic), IoErrorKind::InvalidData, "Invalid data"},
      {"version 0", with_footer(32, 0, kColumnarMagic), IoErrorKind::InvalidData, "Invalid data"},
      {"magic reversed", with_footer(32, 2, 0x02717742), IoErrorKind::InvalidData, "Invalid data"},
      {"shorter than the footer", std::vector<uint8_t>(good.end() - 19, good.end()), IoErrorKind::InvalidData,
       sstable::kSliceEndText},
      {"key table longer than the body", with_footer(33, 2, kColumnarMagic), IoErrorKind::InvalidData,
       sstable::kSliceEndText},
      {"key table too short for its footer", with_footer(12, 2, kColumnarMagic), IoErrorKind::InvalidData,
       sstable::kSliceEndText},
      {"key table damaged", bad_table, IoErrorKind::Other,
       "Unsupported sstable version, expected one of [2, 3], found 4"},
  };
  for (const auto& c : cases) {
    Result<ColumnarFileReader> reader = ColumnarFileReader::open(FileSlice(OwnedBytes::from_vector(c.body)));
    ASSERT_FALSE(reader.ok()) << c.name;
    expect_io_error(reader.error(), c.kind, c.message);
  }
  // Version 1 is the lowest accepted, next to the refused 0.
  EXPECT_EQ(open_ok(with_footer(32, 1, kColumnarMagic)).format_version(), 1u);
}

// A body whose key table is one hand-made block (EmptyV3 index) with the given values and keys.
std::vector<uint8_t> body_with_block(const std::vector<uint8_t>& values, const std::vector<std::vector<uint8_t>>& keys,
                                     size_t column_data_len) {
  std::vector<uint8_t> out(column_data_len, 'c');
  std::vector<uint8_t> table = sstable::testing::frame_block(sstable::testing::block_content(values, keys), false);
  // Taken before the appends below, which grow the table: the index starts after the block and the
  // u32 0 that follows it.
  const uint64_t index_offset = table.size() + 4;
  sstable::testing::append_le(table, 0, 4);
  sstable::testing::append_le(table, 0, 8);
  sstable::testing::append_le(table, index_offset, 8);
  sstable::testing::append_le(table, keys.size(), 8);
  sstable::testing::append_le(table, 3, 4);
  out.insert(out.end(), table.begin(), table.end());
  const std::vector<uint8_t> footer = columnar_footer(table.size(), 1, 2, kColumnarMagic);
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

// Accepts any code byte, so the tests can build keys whose code names no column type.
std::vector<uint8_t> key(std::string_view name, uint8_t code) {
  std::vector<uint8_t> k = bytes_of(name);
  k.push_back(0);
  k.push_back(code);
  return k;
}

TEST(ColumnarFileReader, ListingRefusesDamagedKeys) {
  // The column data is 4 bytes long, so the range 0..4 just fits, 0..5 ends past it and 9..10
  // starts past it. The last case has two keys but a single range, so the second key has no value.
  const struct {
    const char* name;
    std::vector<uint8_t> body;
    std::string message;
  } cases[] = {
      // Out of order after a key that passed the lower bound: only damage makes this.
      {"empty key", body_with_block({3, 0, 2, 2}, {key("a", 1), {}}, 4), "Empty column name."},
      {"code 8", body_with_block({2, 0, 4}, {key("a", 8)}, 4), "Unknown column code `8`"},
      {"code 255", body_with_block({2, 0, 4}, {key("a", 255)}, 4), "Unknown column code `255`"},
      {"range past the column data", body_with_block({2, 0, 5}, {key("a", 1)}, 4), sstable::kSliceEndText},
      {"range starting past the data", body_with_block({2, 9, 1}, {key("a", 1)}, 4), sstable::kSliceStartText},
      // The streamer's block error reaches the caller instead of an early end of the list.
      {"fewer ranges than keys", body_with_block({2, 0, 4}, {key("a", 0), key("a", 1)}, 4),
       sstable::kMissingValueText},
  };
  for (const auto& c : cases) {
    // Opening must succeed for every one of these bodies, because it does not look at the keys or
    // ranges in the block.
    const ColumnarFileReader reader = open_ok(c.body);
    Result<std::vector<ColumnEntry>> entries = reader.read_columns("a");
    ASSERT_FALSE(entries.ok()) << c.name;
    expect_io_error(entries.error(), IoErrorKind::InvalidData, c.message);
  }
  // Another name's columns are not decoded, so its damage does not fail this listing.
  EXPECT_TRUE(listed(open_ok(body_with_block({2, 0, 4}, {key("b", 9)}, 4)), "a").empty());
}

}  // namespace
}  // namespace trovex::columnar
