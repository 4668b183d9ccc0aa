// Opened columns: a Column<T> joins a column index (documents to rows) with shared values (one
// per row); BytesColumn and TextColumn add the sorted-string dictionary whose term ordinals
// their rows hold. TypedColumn is the opened column of any code. ColumnEntry::open and
// open_as_u64 (declared in columnar_reader.h) build them from a column's bytes, which they read
// once and share; opened columns are immutable, outlive the entry and the reader, and may be
// read from any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "trovex-columnar/column_index/column_index.h"
#include "trovex-columnar/column_values/column_values.h"
#include "trovex-columnar/column_values/compact_space.h"
#include "trovex-common/date_time.h"
#include "trovex-sstable/dictionary.h"
#include "trovex-sstable/value_reader.h"

namespace trovex::columnar {

template <typename T>
struct Column {
  ColumnIndex index;
  std::shared_ptr<const ColumnValues<T>> values;

  uint32_t num_docs() const { return index.num_docs(); }
};

using TermDictionary = sstable::SSTableDictionary<sstable::VoidValueReader>;

// Rows hold term ordinals, numbered in the dictionary's key order.
struct BytesColumn {
  std::shared_ptr<const TermDictionary> dictionary;
  Column<uint64_t> ordinals;
};
struct TextColumn {
  std::shared_ptr<const TermDictionary> dictionary;
  Column<uint64_t> ordinals;
};

// Variants in their declared order.
using TypedColumn = std::variant<Column<bool>, Column<int64_t>, Column<uint64_t>, Column<double>, Column<Ipv6Address>,
                                 Column<DateTime>, BytesColumn, TextColumn>;

// The text column of a Str column, else nothing.
std::optional<TextColumn> typed_column_into_text(TypedColumn column);
// The IPv6-address column of an IpAddr column, else nothing.
std::optional<Column<Ipv6Address>> typed_column_into_ip(TypedColumn column);

}  // namespace trovex::columnar
