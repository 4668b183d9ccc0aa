// PhrasePrefixWeight and PhrasePrefixScorer: a phrase followed by a word that begins with a
// prefix. Per segment the prefix expands to at most max_expansions terms in byte order; the
// phrase part (one term's postings, or an exact phrase scorer) drives the documents and the
// expanded terms are only sought to documents where the phrase already matched. Weights are
// read-only and shareable; a scorer belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "trovex/core/scorer.h"
#include "trovex/core/weight.h"
#include "trovex/postings/segment_postings.h"
#include "trovex/query/bm25.h"
#include "trovex/query/phrase_prefix_query.h"
#include "trovex/query/phrase_scorer.h"

namespace trovex {

inline constexpr const char* kPhrasePrefixScorerNoTermsText = "PhrasePrefixScorer must have at least two terms";

// The phrase of one term: its positions are shifted onto the prefix's position.
struct SingleTerm {
  std::vector<uint32_t> positions;
  SegmentPostings postings;
  uint32_t position_offset;
};

// Two or more phrase terms: an exact phrase scorer that places the phrase just before the prefix.
struct MultiTerm {
  std::unique_ptr<PhraseScorer> scorer;
};

using PhrasePart = std::variant<SingleTerm, MultiTerm>;

class PhrasePrefixScorer final : public Scorer {
 public:
  // Stands on the first document where an expanded term follows the phrase. REQUIRES: at least
  // one pair (fatal kPhrasePrefixScorerNoTermsText).
  PhrasePrefixScorer(std::vector<PhrasePostings> pairs, std::optional<Bm25Model> bm25, FieldnormLookup fieldnorms,
                     std::vector<SegmentPostings> suffixes, uint64_t prefix_offset);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override;
  uint32_t estimated_len() const override;
  // One term: 1.0, whatever the boost. Several: the phrase scorer's score.
  Score score() override;

  // Phrase positions followed by an expanded term on the current document, over all of them.
  uint32_t phrase_count() const { return phrase_count_; }
  // The first damaged positions met, which end the scorer; else the first damaged postings of
  // the phrase part, then of the expanded terms.
  const Status& status() const override;

 private:
  bool matches();
  // Damaged positions end the walk: the phrase part moves to its end, the error kept.
  DocId end_on_error();
  void read_positions(SegmentPostings& postings, uint32_t offset, std::vector<uint32_t>& out);

  std::vector<SegmentPostings> suffixes_;
  std::vector<uint32_t> suffix_positions_;
  std::vector<uint32_t> phrase_positions_;  // several phrase terms: where all of them stand
  uint32_t suffix_offset_;
  PhrasePart phrase_;
  uint32_t phrase_count_ = 0;
  Status status_;
};

class PhrasePrefixWeight final : public Weight {
 public:
  PhrasePrefixWeight(std::vector<PhraseTerm> phrase_terms, PhraseTerm prefix, std::optional<Bm25Model> bm25,
                     uint32_t max_expansions)
      : phrase_terms_(std::move(phrase_terms)),
        prefix_(std::move(prefix)),
        bm25_(std::move(bm25)),
        max_expansions_(max_expansions) {}

  // None when a phrase term is absent from the segment.
  Result<std::unique_ptr<PhrasePrefixScorer>> prefix_scorer(const SegmentReader& reader, Score boost) const;

  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // "Phrase Prefix Scorer"; with scoring, the BM25 explanation of the scorer's own count.
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;
  Result<uint32_t> count(const SegmentReader& reader) const override { return weight_default_count(*this, reader); }

 private:
  std::vector<PhraseTerm> phrase_terms_;
  PhraseTerm prefix_;
  std::optional<Bm25Model> bm25_;
  uint32_t max_expansions_;
};

}  // namespace trovex
