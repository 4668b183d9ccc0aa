// Builds Levenshtein DFAs for the fuzzy term query: the DFA accepts the UTF-8 texts within a small
// number of edits of a query text (or, in prefix mode, the texts that begin with such a text).
// Edits count Unicode scalar values; with transposition on, swapping two adjacent characters is
// one edit (the restricted, "optimal string alignment" distance), otherwise it is two. The DFA runs
// over bytes and accepts only well-formed UTF-8. A builder is a small immutable value; any thread
// may build with it, and each built DFA is owned by the caller.
#pragma once

#include <cstdint>
#include <string_view>

#include "trovex-fst/automaton.h"

namespace trovex::fst {

// The largest distance the fuzzy query allows; the DFA size grows quickly beyond it.
inline constexpr uint8_t kMaxLevenshteinDistance = 2;

class LevenshteinAutomatonBuilder {
 public:
  // REQUIRES: max_distance <= kMaxLevenshteinDistance (a larger one is a fatal programming error).
  LevenshteinAutomatonBuilder(uint8_t max_distance, bool transposition_cost_one);

  // `text` is UTF-8; a byte that starts no well-formed character counts as U+FFFD.
  // Accepts exactly the texts t with distance(text, t) <= max_distance; an accepting state's
  // record is Exact(that distance).
  LevenshteinDfa build_dfa(std::string_view text) const;
  // Accepts exactly the texts that have a prefix p with distance(text, p) <= max_distance; the
  // record is Exact(the least such distance).
  LevenshteinDfa build_prefix_dfa(std::string_view text) const;

  uint8_t max_distance() const { return max_distance_; }
  bool transposition_cost_one() const { return transposition_cost_one_; }

 private:
  LevenshteinDfa build(std::string_view text, bool prefix) const;

  uint8_t max_distance_;
  bool transposition_cost_one_;
};

LevenshteinAutomatonBuilder levenshtein_builder_new(uint8_t max_distance, bool transposition_cost_one);

}  // namespace trovex::fst
