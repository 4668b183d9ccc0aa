/*
 * Opens a columnar body from its end backwards and lists the columns stored under a name. open
 * reads the fixed-size footer, uses its length field to split the rest into column data and key
 * table, and keeps both. read_columns then turns a name into a key range, streams that range from
 * the table and cuts one slice of the column data per key. Lengths and ranges read from the file
 * are checked before they are used to slice.
 */
#include "trovex-columnar/columnar_reader.h"

#include <string>

#include "trovex-columnar/columnar_format.h"
#include "trovex-common/little_endian.h"
#include "trovex-sstable/sstable_error.h"

namespace trovex::columnar {
namespace {

using sstable::invalid_data;

// The checks FileSlice::slice stops on, answered as damaged data: ranges come from the file.
Status check_range(uint64_t start, uint64_t end, uint64_t len) {
  // The order decides which text is reported: for 4 bytes of data, 9..10 fails on its start
  // although its end is past the data too. An empty range at the very end, 4..4, passes.
  if (start > len) return invalid_data(sstable::kSliceStartText);
  if (end < start) return invalid_data(sstable::kSliceOrderText);
  if (end > len) return invalid_data(sstable::kSliceEndText);
  return ok_status();
}

}  // namespace

const char* column_code_name(ColumnCode code) {
  switch (code) {
    case ColumnCode::I64: return "I64";
    case ColumnCode::U64: return "U64";
    case ColumnCode::F64: return "F64";
    case ColumnCode::Bytes: return "Bytes";
    case ColumnCode::Str: return "Str";
    case ColumnCode::Bool: return "Bool";
    case ColumnCode::IpAddr: return "IpAddr";
    case ColumnCode::DateTime: return "DateTime";
  }
  // Reached only by a value outside the enumerators, such as one cast from a raw number.
  return "?";
}

Result<ColumnarFileReader> ColumnarFileReader::open(const FileSlice& file) {
  if (file.len() < kColumnarFooterBytes) return invalid_data(sstable::kSliceEndText);
  auto [main, footer_slice] = file.split_last(kColumnarFooterBytes);
  TROVEX_ASSIGN_OR_RETURN(const OwnedBytes footer, footer_slice.read_all());
  const uint64_t key_table_len = load_le_bytes(footer.data(), 8);
  const uint32_t num_rows = static_cast<uint32_t>(load_le_bytes(footer.data() + 8, 4));
  const uint32_t version = static_cast<uint32_t>(load_le_bytes(footer.data() + 12, 4));
  const uint32_t magic = static_cast<uint32_t>(load_le_bytes(footer.data() + 16, 4));
  // Tested before the key table length is used, so bytes of another format are reported as invalid
  // data and not as a bad length.
  if (magic != kColumnarMagic || version < kColumnarVersionMin || version > kColumnarVersionMax) {
    return invalid_data("Invalid data");
  }
  // Equality is allowed: the key table then fills the whole body and there is no column data.
  if (key_table_len > main.len()) return invalid_data(sstable::kSliceEndText);
  auto [column_data, key_table] = main.split_last(key_table_len);
  TROVEX_ASSIGN_OR_RETURN(KeyTable keys, KeyTable::open(key_table));
  // The key table is shared and const, so copies of the reader use one table.
  return ColumnarFileReader(std::make_shared<const KeyTable>(std::move(keys)), std::move(column_data), num_rows,
                            version);
}

Result<std::vector<ColumnEntry>> ColumnarFileReader::read_columns(std::span<const uint8_t> column_name) const {
  std::vector<uint8_t> lower(column_name.begin(), column_name.end());
  lower.push_back(kColumnNameEnd);
  // The successor of name + 0x00 is name + 0x01: its last byte is never 0xFF.
  std::vector<uint8_t> upper = lower;
  // The range [name 00, name 01) leaves out longer names: for "title", the key of "title2"
  // continues with 0x32, which lies past the upper bound.
  upper.back() = kColumnNameEnd + 1;
  TROVEX_ASSIGN_OR_RETURN(auto stream, keys_->range_stream(sstable::KeyBound::included(std::move(lower)),
                                                           sstable::KeyBound::excluded(std::move(upper))));
  std::vector<ColumnEntry> entries;
  while (stream.advance()) {
    // Sorted keys of this range start with the name; damaged ones need not be, even empty.
    const std::span<const uint8_t> key = stream.key();
    // Must come first, since back() on an empty span is undefined.
    if (key.empty()) return invalid_data("Empty column name.");
    const std::optional<ColumnCode> code = column_code_from_byte(key.back());
    if (!code) return invalid_data("Unknown column code `" + std::to_string(key.back()) + "`");
    const sstable::ByteRange& range = stream.value();
    TROVEX_RETURN_IF_ERROR(check_range(range.start, range.end, column_data_.len()));
    entries.push_back({column_data_.slice(range.start, range.end), *code, format_version_});
  }
  // advance() returns false at the end and on an error alike. Without this test a damaged block
  // would pass for a shorter, complete list.
  if (stream.error()) return *stream.error();
  return entries;
}

}  // namespace trovex::columnar
