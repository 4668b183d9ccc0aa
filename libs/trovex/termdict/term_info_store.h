// TermInfoStore: maps a term ordinal to its TermInfo, read in place from the second half of a
// field's `.term` section: blocks of 256 terms, each a base TermInfo plus bit-packed offsets.
// TermInfoStoreWriter builds such bytes in memory (one writer per caller). The store is
// immutable after open and shared freely between threads.
#pragma once

#include <cstdint>
#include <vector>

#include "trovex-common/file_slice.h"
#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"
#include "trovex/termdict/term_info.h"

namespace trovex {

class TermInfoStore {
 public:
  // Reads the 16-byte header and takes the block-meta and packed areas as shared views. A store
  // shorter than its header, or a block-meta length past its end, is DataCorruption
  // "assertion failed: end <= orig_range.end"; a read error of the slice is passed on.
  static Result<TermInfoStore> open(const FileSlice& slice);

  // The TermInfo of `term_ord`. Damaged bytes (an ordinal at or past num_terms(), a block meta
  // cut short, a width above 56, an offset past the packed area) answer DataCorruption.
  Result<TermInfo> get(uint64_t term_ord) const;

  uint64_t num_terms() const { return num_terms_; }

  // Hints that get(term_ord) comes soon: its block meta, then (`meta_read`) the packed entry the
  // meta points to, are fetched into the cache. Reads nothing outside the bytes; never fails.
  void prefetch(uint64_t term_ord, bool meta_read) const;

 private:
  TermInfoStore(OwnedBytes block_meta, OwnedBytes packed, uint64_t num_terms)
      : block_meta_(std::move(block_meta)), packed_(std::move(packed)), num_terms_(num_terms) {}

  OwnedBytes block_meta_;
  OwnedBytes packed_;
  uint64_t num_terms_;
};

// Call order: write_term_info for each term in ordinal order, then serialize once.
class TermInfoStoreWriter {
 public:
  TermInfoStoreWriter();

  // Adds the next term; a block is flushed every 256 terms.
  void write_term_info(const TermInfo& info);
  uint64_t num_terms() const { return num_terms_; }

  // Hints that get(term_ord) comes soon: its block meta, then (`meta_read`) the packed entry the
  // meta points to, are fetched into the cache. Reads nothing outside the bytes; never fails.
  void prefetch(uint64_t term_ord, bool meta_read) const;

  // Appends the whole store (header, block metas, packed data) and answers its byte count.
  uint64_t serialize(std::vector<uint8_t>& out);

 private:
  void flush_block();

  std::vector<uint8_t> block_meta_;
  std::vector<uint8_t> packed_;
  std::vector<TermInfo> pending_;
  uint64_t num_terms_ = 0;
};

}  // namespace trovex
