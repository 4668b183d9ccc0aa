// TermQueryScorer: the documents of one term in one segment, scored with BM25 from the postings'
// decoded buffers and the field's norms. Unions, intersections and block-max WAND recognise it by
// type and ask its block maximum. Owns its postings; one thread.
//
// The loops below are the term weight's: they compute BM25 inline over the decoded block rather
// than through a virtual call per document, and the pruning loop decides per 128-document block,
// from the skip entry alone, whether the block can beat the threshold, so hopeless blocks are
// never decoded.
#pragma once

#include <cmath>
#include <memory>
#include <optional>

#include "trovex/core/scorer.h"
#include "trovex/core/weight.h"
#include "trovex/fieldnorm/fieldnorm_lookup.h"
#include "trovex/postings/segment_postings.h"
#include "trovex/query/bm25.h"

namespace trovex {

class TermQueryScorer final : public Scorer {
 public:
  // `fieldnorms` covers every document of `postings`; `model` already carries the boost.
  // `segment_average_fieldnorm`: the field's average length in the postings' own segment (what
  // an index writer scores its block maxima with); the model's average when not given.
  // The model is shared: a weight's scorers without a boost of their own share the weight's.
  TermQueryScorer(SegmentPostings postings, FieldnormLookup fieldnorms, std::shared_ptr<const Bm25Model> model,
                  float segment_average_fieldnorm)
      : postings_(std::move(postings)),
        fieldnorms_(std::move(fieldnorms)),
        model_(std::move(model)),
        segment_average_fieldnorm_(segment_average_fieldnorm),
        last_score_(model_->score(last_fieldnorm_id_, last_term_freq_)) {}
  TermQueryScorer(SegmentPostings postings, FieldnormLookup fieldnorms, Bm25Model model)
      : TermQueryScorer(std::move(postings), std::move(fieldnorms), std::make_shared<const Bm25Model>(model),
                        model.average_fieldnorm()) {}
  // Empty postings until open_postings: for a scorer made where it stays, so the postings'
  // buffers are never moved.
  TermQueryScorer(FieldnormLookup fieldnorms, std::shared_ptr<const Bm25Model> model, float segment_average_fieldnorm)
      : fieldnorms_(std::move(fieldnorms)),
        model_(std::move(model)),
        segment_average_fieldnorm_(segment_average_fieldnorm),
        last_score_(model_->score(last_fieldnorm_id_, last_term_freq_)) {}
  // Over a copy of postings already opened (copied straight into place).
  TermQueryScorer(const SegmentPostings* opened, FieldnormLookup fieldnorms, std::shared_ptr<const Bm25Model> model,
                  float segment_average_fieldnorm)
      : postings_(*opened),
        fieldnorms_(std::move(fieldnorms)),
        model_(std::move(model)),
        segment_average_fieldnorm_(segment_average_fieldnorm),
        last_score_(model_->score(last_fieldnorm_id_, last_term_freq_)) {}
  // Opens the term's postings in place (SegmentPostings::open_in_place).
  Status open_postings(const FieldPostingsData& field, const TermInfo& term_info, RecordLevel requested,
                       const PositionDecoder* positions = nullptr) {
    return postings_.open_in_place(field, term_info, requested, positions);
  }

  DocId advance() override { return postings_.advance(); }
  DocId seek(DocId target) override { return postings_.seek(target); }
  size_t fill_batch(DocBatch& buffer) override { return postings_.fill_batch(buffer); }
  DocId doc() const override { return postings_.doc(); }
  // The term's doc_freq in this segment (0 when absent).
  uint32_t estimated_len() const override { return postings_.estimated_len(); }
  uint32_t count(const StoredBitset& alive) override { return postings_.count(alive); }
  uint32_t count_all() override { return postings_.count_all(); }
  // Filter terms give every document the same length and frequency, so the last (length,
  // frequency) pair's score is kept and reused: the same computation, one division fewer.
  // Word terms vary the pair: once the last pair has missed often enough, scores of small
  // frequencies are kept in a table per (frequency, fieldnorm id) as they are first computed.
  Score score() override {
    const uint8_t id = fieldnorm_id();
    const uint32_t tf = postings_.term_freq();
    const float kept = table_.kept(id, tf);
    if (!std::isnan(kept)) return kept;
    if (id == last_fieldnorm_id_ && tf == last_term_freq_) return last_score_;
    return score_pair(id, tf);
  }
  // The exact score: the postings are at hand.
  Score score_bound_at(DocId target) override { return seek(target) == target ? score() : 0.0f; }

  // An upper bound of the scores in the block the postings stand on: from the skip entry's pair
  // for a full block (see full_block_bound), the exact best for a decoded tail, and the model's
  // bound for a tail not decoded yet. Computed at most once per block (except for the undecoded
  // tail).
  Score block_max_score();
  // A bound of every score in a full block whose skip entry holds (fieldnorm id, term freq).
  Score full_block_bound(uint8_t fieldnorm_id, uint32_t term_freq) const;
  // The last document of the current block; END_OF_DOCS in the tail or past the end.
  DocId last_doc_in_block() const { return postings_.block_postings().skip_reader().last_doc_in_block(); }
  // Moves the skip list to the first block whose last document is >= target without decoding it;
  // the next seek decodes it. Forgets the cached block maximum when it moved.
  void skip_blocks_to(DocId target) { postings_.block_postings().shallow_seek(target); }

  uint8_t fieldnorm_id() const { return fieldnorms_.fieldnorm_id(postings_.doc()); }
  void prefetch_fieldnorm(DocId doc) const { fieldnorms_.prefetch(doc); }
  uint32_t term_freq() const { return postings_.term_freq(); }
  // The BM25 explanation of the current document. REQUIRES: doc() != END_OF_DOCS.
  ScoreExplanation explain() const { return model_->explain(fieldnorm_id(), postings_.term_freq()); }
  const Bm25Model& model() const { return *model_; }
  // OK unless a damaged block ended the postings early.
  const Status& status() const override { return postings_.status(); }
  // The postings themselves, for a phrase that reads their positions where this scorer walks.
  SegmentPostings& postings() { return postings_; }
  // Whether the postings decode term frequencies; block-max WAND needs them for its bounds.
  bool reads_term_freqs() const { return postings_.block_postings().freq_mode() == FreqMode::Read; }

 private:
  SegmentPostings postings_;
  FieldnormLookup fieldnorms_;
  // The score of a pair neither the table nor the last pair holds.
  Score score_pair(uint8_t id, uint32_t tf);

  std::shared_ptr<const Bm25Model> model_;
  float segment_average_fieldnorm_;
  // The pair score() computed last (the constructor scores the pair (0, 0)).
  uint32_t last_term_freq_ = 0;
  uint8_t last_fieldnorm_id_ = 0;
  float last_score_;
  Bm25ScoreTable table_;
};

// callback(doc, score) for every document from the current one on; the postings' read error.
Status term_scorer_for_each(TermQueryScorer& scorer, const ScoredDocCallback& callback);
// Batches of up to 64 documents; at least one call, the last batch shorter than 64 (maybe empty).
Status term_scorer_for_each_unscored(TermQueryScorer& scorer, const DocBatchCallback& callback);
// callback(doc, score) only for scores strictly above the threshold, which each call answers
// anew; blocks whose maximum is below the threshold are skipped undecoded.
Status term_scorer_for_each_above_threshold(TermQueryScorer& scorer, Score threshold,
                                            const ThresholdCallback& callback);

}  // namespace trovex
