/*
 * Maps documents to the rows holding their values, and rows back to documents. ColumnIndex::open
 * reads the code byte, passes the rest to the matching index and, for optional and multi-valued
 * columns, refuses a row total that differs from the value count. Callers then turn a document
 * range into rows, and turn ascending rows from that range back into documents with the same
 * doc_start. Multi-valued lookups rest on a column of row starts, in which two neighbouring
 * entries bound one document's rows.
 */
#include "trovex-columnar/column_index/column_index.h"

#include <algorithm>

#include "trovex-columnar/column_error.h"
#include "trovex-columnar/column_format.h"
#include "trovex-columnar/column_values/u64_values.h"
#include "trovex-common/little_endian.h"

namespace trovex::columnar {

// Version 1 has one start per document plus a closing one: starts 0, 2, 2, 5 give three documents
// 2, 0 and 3 rows. Version 2 keeps starts only for documents with rows, so the same column becomes
// the optional set {0, 2} with starts 0, 2, 5.
Result<MultivaluedIndex> MultivaluedIndex::open(OwnedBytes bytes, uint32_t format_version) {
  if (format_version == 1) {
    TROVEX_ASSIGN_OR_RETURN(auto starts, open_u64_column_values<U32Mapping>(std::move(bytes)));
    // num_docs is the start count minus one: no start at all is no index.
    if (starts->value_count() == 0) return column_invalid(kRowCountText);
    return MultivaluedIndex(std::nullopt, std::move(starts));
  }
  if (bytes.len() < kMultivaluedV2TrailerBytes) return column_invalid(kMidPastLenText);
  auto [body, trailer] = bytes.split_last(kMultivaluedV2TrailerBytes);
  const uint64_t optional_len = load_le_bytes(trailer.data(), kMultivaluedV2TrailerBytes);
  if (optional_len > body.len()) return column_invalid(kMidPastLenText);
  auto [optional_bytes, starts_bytes] = body.split(optional_len);
  TROVEX_ASSIGN_OR_RETURN(OptionalIndex optional, OptionalIndex::open(std::move(optional_bytes)));
  TROVEX_ASSIGN_OR_RETURN(auto starts, open_u64_column_values<U32Mapping>(std::move(starts_bytes)));
  // The sum is made in 64 bits so that it cannot wrap to 0. Passing this check also means there is
  // at least one start, which num_rows needs.
  if (uint64_t{starts->value_count()} != uint64_t{optional.num_non_null()} + 1) return column_invalid(kRowCountText);
  return MultivaluedIndex(std::move(optional), std::move(starts));
}

uint32_t MultivaluedIndex::num_docs() const {
  return optional_ ? optional_->num_docs() : starts_->value_count() - 1;
}

// The closing start is the end of the last run and so the total row count. Without any start the
// subtraction would wrap; open rules that out.
uint32_t MultivaluedIndex::num_rows() const { return starts_->get_val(starts_->value_count() - 1); }

RowRange MultivaluedIndex::doc_range_to_rows(uint32_t doc_start, uint32_t doc_end) const {
  // Ranks index the starts. With documents {0, 2} and starts 0, 2, 5, the range 1 to 3 has ranks 1
  // and 2, giving rows 2 to 5.
  if (optional_) return {starts_->get_val(optional_->rank(doc_start)), starts_->get_val(optional_->rank(doc_end))};
  // Documents past the index have no rows; keep the start column's reads inside it.
  const uint32_t last = num_docs();
  return {starts_->get_val(std::min(doc_start, last)), starts_->get_val(std::min(doc_end, last))};
}

// Walks rows and starts together in one forward pass. With version 1 starts 0, 2, 2, 5 and rows 1,
// 3, 4 from document 0, row 1 stays at position 0, row 3 moves past the empty document to 2, and
// row 4 repeats 2, leaving 0, 2.
void MultivaluedIndex::rows_to_docs_batch(uint32_t doc_start, std::vector<uint32_t>& rows) const {
  if (rows.empty()) return;
  uint32_t position = optional_ ? optional_->rank(doc_start) : std::min(doc_start, num_docs());
  // The position never moves back, so a first row below its start would be credited to the wrong
  // document.
  if (starts_->get_val(position) > rows[0]) {
    fatal(optional_ ? "assertion failed: cur_pos_in_idx <= ranks[0]"
                    : "assertion failed: self.start_index_column.get_val(docid_start) <= ranks[0]");
  }
  const uint32_t num_starts = starts_->value_count();
  size_t emitted = 0;
  for (const uint32_t row : rows) {
    while (position + 1 < num_starts && row >= starts_->get_val(position + 1)) ++position;
    // Writing into the vector being read works because at most one entry is emitted per row read,
    // so no unread row is overwritten. Comparing with the last entry alone removes duplicates, as
    // positions never decrease.
    if (emitted == 0 || rows[emitted - 1] != position) rows[emitted++] = position;
  }
  rows.resize(emitted);
  if (optional_) {
    OptionalIndex::SelectCursor cursor = optional_->select_cursor();
    // In version 2 the positions count only documents with rows; select turns them into document
    // numbers.
    for (uint32_t& k : rows) k = cursor.select(k);
  }
}

Result<ColumnIndex> ColumnIndex::open(OwnedBytes bytes, uint32_t format_version, uint32_t num_values) {
  // The code byte is read next, so an empty buffer has to be refused first.
  if (bytes.len() == 0) return EngineError::io(IoErrorKind::UnexpectedEof, kEmptyIndexText);
  const uint8_t code = bytes.data()[0];
  OwnedBytes payload = bytes.slice(1, bytes.len());
  switch (code) {
    case kIndexCodeFull:
      // A full index takes its size from the values, and its payload is not looked at.
      return ColumnIndex(FullIndex{num_values});
    case kIndexCodeOptional: {
      TROVEX_ASSIGN_OR_RETURN(OptionalIndex optional, OptionalIndex::open(std::move(payload)));
      // Rows past the set would select no document.
      if (optional.num_non_null() != num_values) return column_invalid(kRowCountText);
      return ColumnIndex(std::move(optional));
    }
    case kIndexCodeMultivalued: {
      TROVEX_ASSIGN_OR_RETURN(MultivaluedIndex multivalued, MultivaluedIndex::open(std::move(payload), format_version));
      if (multivalued.num_rows() != num_values) return column_invalid(kRowCountText);
      return ColumnIndex(std::move(multivalued));
    }
    default:
      return column_invalid(kInvalidDataText);
  }
}

// kind() is the variant's position cast to the enum, so each std::get is right only while Variant
// and ColumnIndexKind keep the same order.
uint32_t ColumnIndex::num_docs() const {
  switch (kind()) {
    case ColumnIndexKind::Full: return std::get<FullIndex>(index_).num_values;
    case ColumnIndexKind::Optional: return std::get<OptionalIndex>(index_).num_docs();
    case ColumnIndexKind::Multivalued: return std::get<MultivaluedIndex>(index_).num_docs();
  }
  return 0;
}

RowRange ColumnIndex::doc_range_to_rows(uint32_t doc_start, uint32_t doc_end) const {
  switch (kind()) {
    // Rows and documents share numbers, so the bounds come back as given, without clipping to
    // num_values.
    case ColumnIndexKind::Full: return {doc_start, doc_end};
    case ColumnIndexKind::Optional: {
      const OptionalIndex& optional = std::get<OptionalIndex>(index_);
      return {optional.rank(doc_start), optional.rank(doc_end)};
    }
    case ColumnIndexKind::Multivalued: return std::get<MultivaluedIndex>(index_).doc_range_to_rows(doc_start, doc_end);
  }
  return {};
}

void ColumnIndex::rows_to_docs_in_place(uint32_t doc_start, std::vector<uint32_t>& rows) const {
  switch (kind()) {
    case ColumnIndexKind::Full: return;
    case ColumnIndexKind::Optional: {
      OptionalIndex::SelectCursor cursor = std::get<OptionalIndex>(index_).select_cursor();
      // Each row has its own document here, so the vector keeps its length; the multi-valued case
      // can shorten it.
      for (uint32_t& row : rows) row = cursor.select(row);
      return;
    }
    case ColumnIndexKind::Multivalued:
      std::get<MultivaluedIndex>(index_).rows_to_docs_batch(doc_start, rows);
      return;
  }
}

}  // namespace trovex::columnar
