// AutomatonMatchWeight: the documents holding any term of a field that an automaton accepts (a
// Levenshtein DFA for fuzzy queries, a term set for term-set queries). Per segment it walks the
// term dictionary with the automaton, ORs the postings of every accepted term into one bit set and
// serves it with the boost as every document's score. Immutable; the automaton is shared by every
// segment without locking.
#pragma once

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "trovex-fst/automaton.h"
#include "trovex/core/weight.h"
#include "trovex/schema/field.h"

namespace trovex {

inline constexpr const char* kAutomatonScorerText = "AutomatonScorer";
inline constexpr const char* kDocumentDoesNotExistText = "Document does not exist";

using SharedTermAutomaton =
    std::variant<std::shared_ptr<const fst::LevenshteinDfa>, std::shared_ptr<const fst::FstSetAutomaton>>;

class AutomatonMatchWeight final : public Weight {
 public:
  // `json_path_prefix`: when set, only keys beginning with it are walked.
  AutomatonMatchWeight(SharedTermAutomaton automaton, std::optional<std::vector<uint8_t>> json_path_prefix, Field field)
      : automaton_(std::move(automaton)), json_path_prefix_(std::move(json_path_prefix)), field_(field) {}

  // A UniformScorer over a BitsetDocIterator; the field reader's errors as they are, IoError for
  // a term stream or postings that cannot be read.
  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // "AutomatonScorer" with value 1.0 whatever the boost; InvalidArgument "Document does not exist"
  // for a doc that does not match.
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;
  Result<uint32_t> count(const SegmentReader& reader) const override { return weight_default_count(*this, reader); }

  const SharedTermAutomaton& automaton() const { return automaton_; }
  const std::optional<std::vector<uint8_t>>& json_path_prefix() const { return json_path_prefix_; }
  Field field() const { return field_; }

 private:
  SharedTermAutomaton automaton_;
  std::optional<std::vector<uint8_t>> json_path_prefix_;
  Field field_;
};

}  // namespace trovex
