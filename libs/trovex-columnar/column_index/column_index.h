// ColumnIndex: which rows of a column belong to which document. Full (row = document), Optional
// (at most one row per document, an OptionalIndex) or Multivalued (a run of rows per document,
// from a start-offset column; in format version 2 over the documents of an OptionalIndex).
// Opening checks the index against the column's value count, so that every row the values hold
// maps to a document of the index. Immutable; shares the column's bytes; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "trovex-columnar/column_index/optional_index.h"
#include "trovex-columnar/column_values/column_values.h"
#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"

namespace trovex::columnar {

struct RowRange {
  uint32_t start = 0;
  uint32_t end = 0;  // exclusive
  friend bool operator==(const RowRange&, const RowRange&) = default;
};

struct FullIndex {
  uint32_t num_values = 0;
};

class MultivaluedIndex {
 public:
  // REQUIRES: format_version 1 or 2 (the columnar reader refuses others).
  static Result<MultivaluedIndex> open(OwnedBytes bytes, uint32_t format_version);

  uint32_t num_docs() const;
  // Rows start(s) .. start(e) (version 2: at the ranks of s and e).
  RowRange doc_range_to_rows(uint32_t doc_start, uint32_t doc_end) const;
  // Rows ascending, none below the first row of doc_start; becomes each owning document once.
  void rows_to_docs_batch(uint32_t doc_start, std::vector<uint32_t>& rows) const;
  // The total row count the start offsets claim.
  uint32_t num_rows() const;
  const std::optional<OptionalIndex>& optional_index() const { return optional_; }

 private:
  MultivaluedIndex(std::optional<OptionalIndex> optional, std::shared_ptr<const ColumnValues<uint32_t>> starts)
      : optional_(std::move(optional)), starts_(std::move(starts)) {}

  std::optional<OptionalIndex> optional_;  // version 2 only
  std::shared_ptr<const ColumnValues<uint32_t>> starts_;
};

enum class ColumnIndexKind : uint8_t { Full, Optional, Multivalued };

class ColumnIndex {
 public:
  // `num_values`: the value count of the column's values, which the index must account for.
  // Errors: UnexpectedEof "Failed to deserialize column index. Empty buffer.", InvalidData
  // "Invalid data" for a code of 3 or more, the optional index's and start column's errors, and
  // "Corrupted column: index and values disagree on the row count".
  static Result<ColumnIndex> open(OwnedBytes bytes, uint32_t format_version, uint32_t num_values);

  ColumnIndexKind kind() const { return static_cast<ColumnIndexKind>(index_.index()); }
  uint32_t num_docs() const;
  RowRange doc_range_to_rows(uint32_t doc_start, uint32_t doc_end) const;
  // REQUIRES: rows ascending and none below the first row of doc_start.
  void rows_to_docs_in_place(uint32_t doc_start, std::vector<uint32_t>& rows) const;

  const OptionalIndex* optional_index() const { return std::get_if<OptionalIndex>(&index_); }
  const MultivaluedIndex* multivalued_index() const { return std::get_if<MultivaluedIndex>(&index_); }

 private:
  using Variant = std::variant<FullIndex, OptionalIndex, MultivaluedIndex>;
  explicit ColumnIndex(Variant index) : index_(std::move(index)) {}
  Variant index_;
};

}  // namespace trovex::columnar
