// SegmentFastFields: a segment's entry point to its fast fields, joining the columnar body of its
// ".fast" file with the index's schema. It resolves a field path (a field name, or a JSON field's
// name and a dotted path) to a column name, checks that the field is configured as fast, and
// lists and opens the columns stored under that name. Built once when the segment opens; immutable and
// shared by the searcher's threads. Every call lists the columns afresh; nothing is cached.
//
// Answers are a value, none (no such field, a path into a field that is not JSON, no column of
// that name or code), or an engine error: InvalidArgument "Field {path} is not configured as fast
// field" (the path quoted), or IoError around the columnar reader's I/O error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trovex-columnar/column_code.h"
#include "trovex-columnar/columnar_reader.h"
#include "trovex-common/file_slice.h"
#include "trovex-common/result.h"
#include "trovex/schema/schema.h"

namespace trovex {

class SegmentFastFields {
 public:
  // `fast_body` is the ".fast" file after its footer was checked and removed. Fails with the
  // columnar reader's IoError (the segment's opening then fails with it).
  static Result<SegmentFastFields> open(const FileSlice& fast_body, Schema schema);

  const columnar::ColumnarFileReader& columnar() const { return *columnar_; }
  const Schema& schema() const { return schema_; }

 private:
  SegmentFastFields(std::shared_ptr<const columnar::ColumnarFileReader> columnar, Schema schema)
      : columnar_(std::move(columnar)), schema_(std::move(schema)) {}

  std::shared_ptr<const columnar::ColumnarFileReader> columnar_;
  Schema schema_;
};

// Whether the field's options give it a fast-field column (facets always have one).
bool field_is_fast(const FieldType& field_type);

// The column name of `path`: the field name, or for a JSON field with a path the field name and
// the path's segments joined by 0x01.
Result<std::optional<std::string>> fast_field_resolve_column_name(const SegmentFastFields& fast_fields,
                                                                  std::string_view path);

// Every column stored under the resolved name, in ascending code; none when the path resolves to
// no field. The base of every typed column lookup.
Result<std::optional<std::vector<columnar::ColumnEntry>>> segment_fast_fields_columns(
    const SegmentFastFields& fast_fields, std::string_view path);

// The column of that code under the resolved name, unopened.
Result<std::optional<columnar::ColumnEntry>> segment_fast_fields_column_entry(const SegmentFastFields& fast_fields,
                                                                              std::string_view path,
                                                                              columnar::ColumnCode code);

// The first column of the resolved name (in ascending code) whose code is in `allowed` (any code
// when no list is given), opened as u64 values, with its code; none when no column qualifies.
Result<std::optional<std::pair<columnar::Column<uint64_t>, columnar::ColumnCode>>> segment_fast_fields_u64_column(
    const SegmentFastFields& fast_fields, std::string_view path,
    const std::optional<std::vector<columnar::ColumnCode>>& allowed = std::nullopt);

// The Str column of the resolved name, opened; none when there is none.
Result<std::optional<columnar::TextColumn>> segment_fast_fields_text_column(const SegmentFastFields& fast_fields,
                                                                           std::string_view path);

// The IpAddr column of the resolved name, opened; none when there is none.
Result<std::optional<columnar::Column<columnar::Ipv6Address>>> segment_fast_fields_ip_column(
    const SegmentFastFields& fast_fields, std::string_view path);

}  // namespace trovex
