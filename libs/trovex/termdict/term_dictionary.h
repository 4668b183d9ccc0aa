// TermDictionary: a segment field's terms: an Fst from a term's value bytes to its ordinal and a
// TermInfoStore from the ordinal to its TermInfo, opened from the field's `.term` section.
// Immutable and cheap to copy (the bytes are shared); any thread. TermDictionaryBuilder writes
// the same bytes in memory (one caller).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "trovex-common/file_slice.h"
#include "trovex-common/result.h"
#include "trovex-fst/fst.h"
#include "trovex-fst/fst_builder.h"
#include "trovex/termdict/term_info.h"
#include "trovex/termdict/term_info_store.h"

namespace trovex {

class TermDictionary {
 public:
  // Reads the trailing dictionary kind and opens the rest with open_fst_term_dictionary. IO
  // errors: UnexpectedEof for a missing kind word, Other "Unsupported dictionary type, ..." for
  // any kind but Fst.
  static Result<TermDictionary> open(const FileSlice& section);

  // The key's ordinal, or none. Errors only for damaged FST bytes.
  Result<std::optional<uint64_t>> term_ord(std::span<const uint8_t> key) const;
  // REQUIRES: term_ord < num_terms() (a damaged ordinal answers DataCorruption).
  Result<TermInfo> term_info_from_ord(uint64_t term_ord) const;
  // term_ord, then term_info_from_ord.
  Result<std::optional<TermInfo>> get(std::span<const uint8_t> key) const;
  // get(key) in each of `dictionaries` into `infos` (of the same size), looked up side by side
  // so that their memory reads overlap. The error get would meet first, going through the
  // dictionaries in order.
  static Status get_in_each(std::span<const TermDictionary* const> dictionaries, std::span<const uint8_t> key,
                            std::span<std::optional<TermInfo>> infos);
  uint64_t num_terms() const { return store_.num_terms(); }

  // For streams over the keys; a stream's outputs are ordinals.
  const fst::Fst& fst() const { return fst_; }

 private:
  friend Result<TermDictionary> open_fst_term_dictionary(const FileSlice& slice);
  TermDictionary(fst::Fst fst, TermInfoStore store) : fst_(std::move(fst)), store_(std::move(store)) {}

  fst::Fst fst_;
  TermInfoStore store_;
};

// Opens a section without its kind word: store length and version at the end (Other
// "Unsupported fst version, expected 1, found {}"), the store before them, the FST before that
// (InvalidData "Fst data is corrupted: Fst(...)" when it does not open).
Result<TermDictionary> open_fst_term_dictionary(const FileSlice& slice);

// A dictionary with no terms over 63 bytes built once per process. Never fails.
TermDictionary term_dictionary_empty();

// Writes a dictionary in the section's form, without the kind word. Call order: insert each term
// in strictly ascending key order (its ordinal is its rank), then finish once.
class TermDictionaryBuilder {
 public:
  TermDictionaryBuilder();
  // DuplicateKey or OutOfOrder for a key not above the previous one; nothing is added then.
  fst::FstStatus insert(std::span<const uint8_t> key, const TermInfo& info);
  // FST bytes, store, u64 store length, u32 version 1.
  std::vector<uint8_t> finish() &&;

 private:
  fst::FstBuilder fst_builder_;
  TermInfoStoreWriter store_writer_;
  uint64_t num_terms_ = 0;
};

}  // namespace trovex
