// ColumnarFileReader: a segment's columnar body opened for listing its columns. Opening reads the
// 20-byte footer and the column-key table's footer and index, no column. read_columns lists the
// columns stored under one name as ColumnEntry handles, which hold a slice of the column's bytes
// and read nothing until a column is opened. The reader and its entries are immutable and share
// the file's bytes, so any thread may list and any number of threads may do so at once.
//
// Errors are the engine's IoError: InvalidData "Invalid data" for a bad magic or version, the
// key table's own errors unchanged, InvalidData "Empty column name." and "Unknown column code
// `{}`" while listing. Damaged lengths and ranges that would break a slice are refused as
// InvalidData with the slice check's text ("assertion failed: end <= orig_range.end" and the like).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "trovex-columnar/column.h"
#include "trovex-columnar/column_code.h"
#include "trovex-common/file_slice.h"
#include "trovex-common/result.h"
#include "trovex-sstable/dictionary.h"
#include "trovex-sstable/value_reader.h"

namespace trovex::columnar {

// A handle on one column of the file.
struct ColumnEntry {
  FileSlice bytes;  // the column's byte range
  ColumnCode code;
  uint32_t format_version;

  // The column of its code, its bytes read in one piece. Errors: the byte source's, InvalidData
  // "mid > len" for a trailer length past the column, and those of the index and the values.
  Result<TypedColumn> open() const;
  // The column as u64 values whatever its code: numeric columns give their stored u64 words,
  // text and bytes columns their term ordinals, IP columns their compact codes.
  Result<Column<uint64_t>> open_as_u64() const;
};

class ColumnarFileReader {
 public:
  static Result<ColumnarFileReader> open(const FileSlice& file);

  // Every column stored under exactly `column_name`, in key order (ascending code); an empty list
  // for a name without columns. On an error nothing is listed.
  Result<std::vector<ColumnEntry>> read_columns(std::span<const uint8_t> column_name) const;
  Result<std::vector<ColumnEntry>> read_columns(std::string_view column_name) const {
    return read_columns({reinterpret_cast<const uint8_t*>(column_name.data()), column_name.size()});
  }

  uint32_t num_rows() const { return num_rows_; }
  uint32_t format_version() const { return format_version_; }

 private:
  using KeyTable = sstable::SSTableDictionary<sstable::RangeValueReader>;

  ColumnarFileReader(std::shared_ptr<const KeyTable> keys, FileSlice column_data, uint32_t num_rows,
                     uint32_t format_version)
      : keys_(std::move(keys)), column_data_(std::move(column_data)), num_rows_(num_rows),
        format_version_(format_version) {}

  std::shared_ptr<const KeyTable> keys_;
  FileSlice column_data_;
  uint32_t num_rows_;
  uint32_t format_version_;
};

}  // namespace trovex::columnar
