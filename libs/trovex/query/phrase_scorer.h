// PhraseWeight and PhraseScorer: a phrase query bound to a searcher, and its matcher per segment.
// The scorer intersects the terms' postings (rarest first: the rarest leads, the others are sought
// to its documents) and runs the positional test on every document they share; its score is BM25
// with the phrase count as frequency. Weights are read-only and shareable; a scorer and its
// buffers belong to one thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trovex/core/empty_scorer.h"
#include "trovex/core/explanation.h"
#include "trovex/core/scorer.h"
#include "trovex/core/weight.h"
#include "trovex/fieldnorm/fieldnorm_lookup.h"
#include "trovex/postings/segment_postings.h"
#include "trovex/query/bm25.h"
#include "trovex/query/phrase_positions.h"
#include "trovex/query/phrase_query.h"

namespace trovex {

// A phrase term's postings whose positions are read shifted by `offset` (mod 2^32): its own, or
// postings lent by a walk that moves them itself.
class OffsetPostings final : public DocIterator {
 public:
  // REQUIRES: `owned` is not null.
  OffsetPostings(std::unique_ptr<SegmentPostings> owned, uint32_t offset)
      : owned_(std::move(owned)), postings_(owned_.get()), offset_(offset) {}
  OffsetPostings(SegmentPostings* lent, uint32_t offset) : postings_(lent), offset_(offset) {}
  // Owned postings stay where they are, so the pointer moves along.
  OffsetPostings(OffsetPostings&& other) noexcept = default;
  OffsetPostings& operator=(OffsetPostings&&) = delete;

  DocId advance() override { return postings_->advance(); }
  DocId seek(DocId target) override { return postings_->seek(target); }
  size_t fill_batch(DocBatch& buffer) override { return postings_->fill_batch(buffer); }
  DocId doc() const override { return postings_->doc(); }
  uint32_t estimated_len() const override { return postings_->estimated_len(); }
  uint32_t count(const StoredBitset& alive) override { return postings_->count(alive); }
  uint32_t count_all() override { return postings_->count_all(); }

  Status append_positions(std::vector<uint32_t>& out) { return postings_->positions_with_offset(offset_, out); }
  // Appends the current document's shifted positions. False (nothing appended) when they are
  // damaged, the error then in `error` unless it already holds one.
  bool append_positions(PositionList& out, Status& error) {
    if (!postings_->has_positions()) return true;
    if (!postings_->may_size_positions(error)) return false;
    const size_t before = out.size();
    if (postings_->positions_with_offset(offset_, out.write_at_end(postings_->term_freq()), error)) return true;
    out.truncate(before);
    return false;
  }
  uint32_t term_freq() const { return postings_->term_freq(); }
  const Status& status() const override { return postings_->status(); }

 private:
  // Apart, rather than in place: most members are lent, and postings are large to build or move.
  std::unique_ptr<SegmentPostings> owned_;
  SegmentPostings* postings_;  // owned_, or the lent postings
  uint32_t offset_;
};

// A phrase term's postings, read with positions, and its offset inside the phrase.
using PhrasePostings = std::pair<uint64_t, SegmentPostings>;
// The same with postings that may be lent (OffsetPostings): `lent` when not null, else `owned`.
struct LendablePhrasePostings {
  uint64_t offset = 0;
  SegmentPostings* lent = nullptr;
  std::unique_ptr<SegmentPostings> owned;
};

class PhraseScorer final : public Scorer {
 public:
  // Stands on the first document where the phrase matches. `bm25` is already boosted.
  // REQUIRES: two or more pairs.
  PhraseScorer(std::vector<PhrasePostings> pairs, std::optional<Bm25Model> bm25, FieldnormLookup fieldnorms,
               uint32_t slop, uint32_t extra_offset);
  // For a walk that asks only score_bound_at(), score_at() and holds() (Weight::probe_scorer): it
  // stands where its members stand, not on a match. REQUIRES: two or more terms.
  PhraseScorer(std::vector<LendablePhrasePostings> terms, std::optional<Bm25Model> bm25, FieldnormLookup fieldnorms,
               uint32_t slop);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return members_.front().doc(); }
  // The smallest document frequency among the terms.
  uint32_t estimated_len() const override { return members_.front().estimated_len(); }
  // 1.0 without BM25; otherwise BM25 of the document's norm and phrase count.
  Score score() override;
  // From the documents and frequencies alone, no positions read: 0 when a term lacks `target`,
  // else BM25 of its norm with the count no match can exceed (the last member's frequency, for
  // two terms the smaller one), a hair above. Standing matched on `target`, the scorer stays so
  // and score() may follow: a Must phrase is bounded without counting its occurrences.
  Score score_bound_at(DocId target) override;
  // With three or more terms the count is at most what all members but the last leave, which the
  // test knows before it reads the last one's positions: a bound from that count that `cut`
  // leaves out ends the test there.
  CutScore score_at_unless_cut(DocId target, const ScoreCut& cut) override;
  // Tests `target` alone (so does score_at()): without a match the scorer stays there, before its
  // next match.
  bool holds(DocId target) override;

  // The phrase count of the current document, counted when first asked (the match test stops at
  // the first occurrence).
  uint32_t phrase_count() {
    if (!counted_) {
      phrase_count_ = phrase_positions_count(buffers_, slop_, first_match_);
      counted_ = true;
    }
    return phrase_count_;
  }
  // After a positive test: where all terms but the last agree, and the last one's positions.
  std::span<const uint32_t> left_positions() const { return buffers_.left_positions; }
  std::span<const uint32_t> right_positions() const { return buffers_.right_positions; }
  // The first damaged positions met, which end the scorer, else the first damaged postings.
  const Status& status() const override;

 private:
  PhraseScorer(std::vector<LendablePhrasePostings> terms, std::optional<Bm25Model> bm25, FieldnormLookup fieldnorms,
               uint32_t slop, uint32_t extra_offset, bool probe);
  // The positional test of the current document; `cut`, when given, may end it before the last
  // member, `was_cut` then set.
  bool phrase_match(const ScoreCut* cut = nullptr, bool* was_cut = nullptr);
  // holds(target), the test ended by `cut` as phrase_match() ends it.
  bool test_at(DocId target, const ScoreCut* cut, bool* was_cut);
  // The first document from the lead's candidate `d` on that every member holds.
  DocId align(DocId candidate);
  // Whether every member holds `target`, each sought there in member order until one does not.
  bool all_hold(DocId target);
  // The first document from the candidate `d` (every member on it) on where the phrase matches.
  DocId first_match_from(DocId d);
  OffsetPostings& member(uint32_t index) { return members_[index]; }
  // bm25_->score(id, count), remembered for small counts once the scorer has computed many:
  // bounds and scores ask it for every document, so a remembered one is answered inline.
  Score model_score(uint8_t fieldnorm_id, uint32_t count) {
    const float kept = table_.kept(fieldnorm_id, count);
    return std::isnan(kept) ? table_.score(*bm25_, fieldnorm_id, count) : kept;
  }

  std::vector<OffsetPostings> members_;  // ascending document frequency, stable
  PhrasePositionBuffers buffers_;
  std::optional<Bm25Model> bm25_;
  uint32_t num_terms_;
  FieldnormLookup fieldnorms_;
  PhraseFirstMatch first_match_;
  uint32_t phrase_count_ = 0;
  bool counted_ = true;
  // The document of the last positive test (every member stood on it then), else END_OF_DOCS.
  DocId matched_ = END_OF_DOCS;
  uint32_t slop_;
  bool probe_;  // made for probing: stands where its members stand
  Bm25ScoreTable table_;  // of counts
  Status status_;
};

// The field's norms when scoring (a constant id 1 without scoring or without norms).
[[nodiscard]] Result<FieldnormLookup> phrase_fieldnorms(const SegmentReader& reader, Field field, bool scoring);
// The explanation of a phrase-shaped scorer at `doc`: `label` with its score, and the BM25 detail over
// the phrase count when scoring. The scorer is fresh (built with boost 1); a read error met on the way
// is answered, and a document that does not match is "Document ... does not match".
template <typename PhraseLikeScorer>
[[nodiscard]] Result<ScoreExplanation> explain_phrase_match(std::unique_ptr<PhraseLikeScorer> scorer,
                                                           const SegmentReader& reader, DocId doc,
                                                           std::string_view label, Field field,
                                                           const std::optional<Bm25Model>& bm25) {
  if (!scorer) return document_does_not_match(doc);
  if (scorer->seek(doc) != doc) {
    TROVEX_RETURN_IF_ERROR(scorer->status());
    return document_does_not_match(doc);
  }
  ScoreExplanation explanation = ScoreExplanation::make(std::string(label), scorer->score());
  if (bm25) {
    TROVEX_ASSIGN_OR_RETURN(FieldnormLookup fieldnorms, phrase_fieldnorms(reader, field, true));
    explanation.add_detail(bm25->explain(fieldnorms.fieldnorm_id(doc), scorer->phrase_count()));
  }
  return explanation;
}

// The terms' postings with positions, in list order; none when a term is absent from the segment.
[[nodiscard]] Result<std::optional<std::vector<PhrasePostings>>> phrase_postings(
    const SegmentReader& reader, std::span<const PhraseTerm> terms);

class PhraseWeight final : public Weight {
 public:
  PhraseWeight(std::vector<PhraseTerm> phrase_terms, std::optional<Bm25Model> bm25, uint32_t slop)
      : phrase_terms_(std::move(phrase_terms)), bm25_(std::move(bm25)), slop_(slop) {}

  // None when a term is absent from the segment.
  Result<std::unique_ptr<PhraseScorer>> phrase_scorer(const SegmentReader& reader, Score boost) const;

  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // Reads the lent postings of the terms the walk lends, and opens the others.
  Result<std::unique_ptr<Scorer>> probe_scorer(const SegmentReader& reader, Score boost,
                                               const PostingsLender& lend) const override;
  bool tests_positions() const override { return true; }
  // "Phrase Scorer" with the BM25 explanation of the phrase count as its detail when scoring.
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;
  Result<uint32_t> count(const SegmentReader& reader) const override { return weight_default_count(*this, reader); }

 private:
  std::vector<PhraseTerm> phrase_terms_;
  std::optional<Bm25Model> bm25_;
  uint32_t slop_;
};

}  // namespace trovex
