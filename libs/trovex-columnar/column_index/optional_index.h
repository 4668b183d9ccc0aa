// OptionalIndex: the set of documents of a column that hold a value; the k-th such document in
// document order owns row k. Documents are grouped in blocks of 65536, each a sorted u16 list
// (sparse) or a bitset with per-word ranks (dense, from 5120 documents); rank finds a document's
// block by binary search over the non-empty blocks. Opening checks every
// block against its bytes, so rank and select never read outside them. Immutable; shares the
// column's bytes; any thread. A SelectCursor belongs to one caller.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"

namespace trovex::columnar {

// A non-empty block. Empty blocks are not kept: the table is bounded by the metas in the file,
// not by the document count it claims.
struct OptionalBlockMeta {
  uint32_t block_id = 0;
  bool dense = false;
  uint32_t num_docs = 0;      // documents in the block
  uint32_t rows_before = 0;   // documents of all earlier blocks
  uint32_t data_offset = 0;   // byte offset of the block's data in the block data
};

class OptionalIndex {
 public:
  // Errors: InvalidData "Reach end of buffer while reading VInt", "mid > len", and the
  // corrupted-index texts of column_error.h for metas, blocks or documents that disagree.
  static Result<OptionalIndex> open(OwnedBytes bytes);

  uint32_t num_docs() const { return num_docs_; }
  uint32_t num_non_null() const { return num_non_null_; }
  // The number of set documents before `doc`: its own row when set, else the next set
  // document's row; num_non_null() for doc >= num_docs().
  uint32_t rank(uint32_t doc) const;
  // The k-th set document. REQUIRES: k < num_non_null().
  uint32_t select(uint32_t k) const;

  // Serves ascending k and only moves forward. REQUIRES: each k < num_non_null() and no smaller
  // than the one before.
  class SelectCursor {
   public:
    explicit SelectCursor(const OptionalIndex& index);
    uint32_t select(uint32_t k);

   private:
    void enter_block(size_t block);
    const OptionalIndex* index_;
    size_t block_ = 0;
    uint32_t rows_before_ = 0;
    uint32_t next_block_rows_before_ = 0;
    uint32_t block_first_doc_ = 0;
    uint32_t entry_hint_ = 0;
  };
  SelectCursor select_cursor() const { return SelectCursor(*this); }

 private:
  OptionalIndex(OwnedBytes block_data, std::shared_ptr<const std::vector<OptionalBlockMeta>> blocks, uint32_t num_docs,
                uint32_t num_non_null)
      : block_data_(std::move(block_data)), blocks_(std::move(blocks)), num_docs_(num_docs),
        num_non_null_(num_non_null) {}

  uint64_t dense_word(const OptionalBlockMeta& block, uint32_t entry) const;
  uint32_t dense_rank(const OptionalBlockMeta& block, uint32_t entry) const;
  uint32_t sparse_doc(const OptionalBlockMeta& block, uint32_t i) const;
  // The in-block number of the j-th document of `block`, dense entries searched from `*hint`.
  uint32_t select_in_block(const OptionalBlockMeta& block, uint32_t j, uint32_t* hint) const;

  OwnedBytes block_data_;
  std::shared_ptr<const std::vector<OptionalBlockMeta>> blocks_;
  uint32_t num_docs_;
  uint32_t num_non_null_;
};

}  // namespace trovex::columnar
