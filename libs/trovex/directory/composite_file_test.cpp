/*
 * Checks opening and lookup on bodies written out byte by byte, on one made by the fixture writer,
 * and on damaged ones that must be refused with the right kind of error. In the handwritten tables
 * the high bit marks the last byte of a variable-length number, so 0x80 is 0 and 0x8A is 10, while
 * field numbers and the table length take four bytes, lowest first.
 */
#include "trovex/directory/composite_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trovex/testing/index_fixture.h"

namespace trovex {
namespace {

using testing::append_u32_le;

FileSlice slice_of(std::vector<uint8_t> bytes) { return FileSlice(OwnedBytes::from_vector(std::move(bytes))); }

std::string text_of(const FileSlice& slice) {
  auto bytes = slice.read_all();
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->len());
}

// Sections area, then `table` and its length.
std::vector<uint8_t> body_with_table(size_t sections_bytes, std::vector<uint8_t> table) {
  // The filler's content does not matter to callers, only its size, which becomes the table's
  // start.
  std::vector<uint8_t> body(sections_bytes, 's');
  body.insert(body.end(), table.begin(), table.end());
  append_u32_le(body, static_cast<uint32_t>(table.size()));
  return body;
}

TEST(CompositeFile, FindsSectionsByFieldAndIdx) {
  // Count 2, deltas 0 and 10, T = 25: sections [0, 10) and [10, 25).
  const std::vector<uint8_t> body = {
      'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',                      // field 3
      'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b',  // field 7
      0x82,                                                                  // n = 2
      0x80, 0x03, 0x00, 0x00, 0x00, 0x80,                                    // delta 0, field 3, idx 0
      0x8A, 0x07, 0x00, 0x00, 0x00, 0x80,                                    // delta 10, field 7, idx 0
      0x0D, 0x00, 0x00, 0x00,                                                // F = 13
  };
  auto file = CompositeFile::open(slice_of(body));
  ASSERT_TRUE(file.ok()) << file.error().debug();
  EXPECT_EQ(file->num_sections(), 2u);
  // The body has 42 bytes: 25 of sections, 13 of table (1 for the count, 6 for each entry) and 4
  // for the length.
  EXPECT_EQ(file->data().len(), 25u);
  EXPECT_EQ(text_of(*file->section(3)), std::string(10, 'a'));
  EXPECT_EQ(text_of(*file->section(7)), std::string(15, 'b'));
  // The field exists but the index does not, so both parts of the key must match.
  EXPECT_FALSE(file->section(3, 1).has_value());
  EXPECT_FALSE(file->section(4).has_value());
}

TEST(CompositeFile, FixtureWriterRoundTrip) {
  testing::CompositeFileWriter writer;
  // The empty section and the one after it both start at 4, so a zero delta must give length 0
  // rather than an error. Field 300 does not fit in one byte and so tests the wider field number.
  writer.add_section(0, "zero").add_section(2, "").add_section(2, "two-one", 1).add_section(300, std::string(200, 'x'));
  auto file = CompositeFile::open(slice_of(writer.finish()));
  ASSERT_TRUE(file.ok()) << file.error().debug();
  EXPECT_EQ(text_of(*file->section(0)), "zero");
  EXPECT_EQ(file->section(2)->len(), 0u);
  EXPECT_EQ(text_of(*file->section(2, 1)), "two-one");
  EXPECT_EQ(text_of(*file->section(300)), std::string(200, 'x'));
}

TEST(CompositeFile, EmptyTableAndRepeatedKey) {
  // The table holds only a zero count; the three bytes before it belong to no section, which is
  // accepted.
  auto none = CompositeFile::open(slice_of(body_with_table(3, {0x80})));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->num_sections(), 0u);
  EXPECT_FALSE(none->section(0).has_value());

  // The later entry of a repeated key wins.
  auto repeated = CompositeFile::open(slice_of(body_with_table(
      6, {0x82, 0x80, 0x01, 0x00, 0x00, 0x00, 0x80, 0x82, 0x01, 0x00, 0x00, 0x00, 0x80})));
  ASSERT_TRUE(repeated.ok());
  // The entries start at 0 and 2 with the table at 6, so the first would be [0, 2) and the second
  // is [2, 6).
  EXPECT_EQ(repeated->section(1)->start(), 2u);
  EXPECT_EQ(repeated->section(1)->len(), 4u);
}

TEST(CompositeFile, RefusesDamagedTables) {
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    IoErrorKind kind;
    std::string text;  // empty: any text
  };
  // The length field claims far more than the two bytes before it.
  std::vector<uint8_t> huge_table_len = {0, 0};
  append_u32_le(huge_table_len, 0xFFFFFFFFu);
  // Each body fails at a different step. A table of length 0 has no count to read; a count of 3
  // with one entry runs out at the second delta; a delta of 5 passes the table's start at 4. In
  // the overflow case the first delta alone is already refused, while a plain 64-bit sum of both
  // would come back to 0.
  const Case cases[] = {
      {"3-byte body", {1, 2, 3}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"empty table", {0, 0, 0, 0}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"table longer than file", huge_table_len, IoErrorKind::InvalidData, ""},
      {"entry without idx", body_with_table(0, {0x81, 0x80, 1, 0, 0, 0}), IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"entry cut inside field", body_with_table(0, {0x81, 0x80, 1, 0}), IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {"count beyond entries", body_with_table(4, {0x83, 0x80, 1, 0, 0, 0, 0x80}), IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"offset beyond table", body_with_table(4, {0x81, 0x85, 1, 0, 0, 0, 0x80}), IoErrorKind::InvalidData, ""},
      // Two deltas of 2^63 each: their running sum overflows 64 bits.
      {"offsets overflow",
       body_with_table(4, {0x82, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 1, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 2, 0,
                           0, 0, 0x80}),
       IoErrorKind::InvalidData, ""},
  };
  for (const Case& c : cases) {
    auto file = CompositeFile::open(slice_of(c.body));
    // Ends the test at the first body that opens, since the checks below need an error to read.
    ASSERT_FALSE(file.ok()) << c.what;
    EXPECT_EQ(file.error().kind(), c.kind) << c.what << ": " << file.error().message();
    if (!c.text.empty()) {
      EXPECT_EQ(file.error().message(), c.text) << c.what;
    }
  }
}

}  // namespace
}  // namespace trovex
