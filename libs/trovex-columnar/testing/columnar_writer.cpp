/*
 * Lays out a whole body in one pass: the columns in key order, then the table that maps keys to
 * byte ranges, then a fixed-size footer. The footer holds the table's length, so the table has to
 * be finished before the footer is built, and a reader can locate it from the end.
 */
#include "trovex-columnar/testing/columnar_writer.h"

#include <algorithm>

#include "trovex-columnar/columnar_format.h"

namespace trovex::columnar::testing {

using sstable::testing::append_le;

std::vector<uint8_t> columnar_footer(uint64_t key_table_len, uint32_t num_rows, uint32_t format_version,
                                     uint32_t magic) {
  std::vector<uint8_t> out;
  append_le(out, key_table_len, 8);
  append_le(out, num_rows, 4);
  append_le(out, format_version, 4);
  append_le(out, magic, 4);
  return out;
}

std::vector<uint8_t> empty_columnar_body(uint32_t num_rows) { return columnar_body({}, {.num_rows = num_rows}); }

std::vector<uint8_t> columnar_body(std::vector<ColumnFixture> columns, const ColumnarOptions& options) {
  auto key_of = [](const ColumnFixture& c) {
    std::vector<uint8_t> key(c.name.begin(), c.name.end());
    key.push_back(kColumnNameEnd);
    key.push_back(c.code);
    return key;
  };
  // Sorting by the full key, with end marker and code, orders columns of the same name by code and
  // hands the table its keys in ascending order.
  std::sort(columns.begin(), columns.end(),
            [&](const ColumnFixture& a, const ColumnFixture& b) { return key_of(a) < key_of(b); });
  std::vector<uint8_t> out;
  sstable::testing::SSTableWriter keys(options.key_table);
  for (const ColumnFixture& column : columns) {
    // Ranges are offsets from the start of the body with an exclusive end: columns of 3 and 5
    // bytes get 0..3 and 3..8.
    const uint64_t start = out.size();
    out.insert(out.end(), column.bytes.begin(), column.bytes.end());
    keys.add(key_of(column), {start, out.size()});
  }
  const std::vector<uint8_t> table = keys.finish();
  out.insert(out.end(), table.begin(), table.end());
  const std::vector<uint8_t> footer = columnar_footer(table.size(), options.num_rows, options.format_version,
                                                      kColumnarMagic);
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

}  // namespace trovex::columnar::testing
