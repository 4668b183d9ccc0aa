// Test fixture writer for columnar (".fast") bodies: column bytes laid back to back, the
// column-key table (a V3 sorted-string table with byte-range values, written by the
// sorted-string-table fixture writer) and the 20-byte footer. Column bytes are opaque here: a
// test passes whatever bytes its column should hold. Test-only; single-threaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trovex-columnar/column_code.h"
#include "trovex-sstable/testing/sstable_writer.h"

namespace trovex::columnar::testing {

struct ColumnFixture {
  std::string name;  // may hold 0x01 separators of a JSON path
  uint8_t code;      // a ColumnCode, or any byte for damaged files
  std::vector<uint8_t> bytes;
};

struct ColumnarOptions {
  uint32_t num_rows = 0;
  uint32_t format_version = 2;
  sstable::testing::SSTableWriterOptions key_table = {};
};

// The body of a segment without fast fields: the 32-byte empty key table and the footer, 52 bytes.
std::vector<uint8_t> empty_columnar_body(uint32_t num_rows);

// Columns in any order; they are written sorted by key.
std::vector<uint8_t> columnar_body(std::vector<ColumnFixture> columns, const ColumnarOptions& options = {});

// The u64 footer length S, rows, version, magic.
std::vector<uint8_t> columnar_footer(uint64_t key_table_len, uint32_t num_rows, uint32_t format_version,
                                     uint32_t magic);

}  // namespace trovex::columnar::testing
