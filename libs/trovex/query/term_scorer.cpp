#include "trovex/query/term_scorer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "trovex/fieldnorm/fieldnorm_format.h"

namespace trovex {

Score TermQueryScorer::score_pair(uint8_t id, uint32_t tf) {
  const float score = table_.score(*model_, id, tf);
  last_fieldnorm_id_ = id;
  last_term_freq_ = tf;
  last_score_ = score;
  return score;
}

// BM25 is w * r / (1 + r) with r = tf / K(L), K(L) = k1 (1 - b + b L / avg): it grows with r.
// Our index writers store the block's largest frequency and smallest length, whose r bounds every
// document's under any average. Other writers store the pair of the block's best document under
// their own BM25, scored with the segment's average avg_w, so only r_w(doc) <= r_w(pair) is known.
// Under our average avg_s, K_w(L) / K_s(L) = (1 - b + b L / avg_w) / (1 - b + b L / avg_s) is at
// most max(1, avg_s / avg_w), so every document's r_s is at most R = r_w(pair) * max(1, avg_s /
// avg_w) — in both cases, as our writers' pair also has r_s <= r_w(pair) * that factor. R is
// computed in double from the lengths and made a hair larger (the writer picked its best by f32
// scores); the f32 score of any document then lies below w * R / (1 + R) times kScoreBoundMargin,
// which covers the few f32 roundings of the score itself. Never above the model's own bound.
Score TermQueryScorer::full_block_bound(uint8_t fieldnorm_id, uint32_t term_freq) const {
  const float weight = model_->weight();
  if (std::isnan(weight)) return std::numeric_limits<Score>::infinity();
  if (weight <= 0.0f) return 0.0f;  // every score is at most 0
  const double avg_w = segment_average_fieldnorm_;
  if (!(avg_w > 0.0) || !std::isfinite(avg_w)) return model_->upper_bound();
  const double avg_s = model_->average_fieldnorm();
  const double stretch = avg_s > avg_w ? avg_s / avg_w : 1.0;
  const double length = static_cast<double>(FIELDNORM_TO_LENGTH[fieldnorm_id]);
  const double k_w = double{kBm25K1} * (double{kBm25OneMinusB} + double{kBm25B} * length / avg_w);
  const double r = static_cast<double>(term_freq) / k_w * stretch * (1.0 + 1.0 / 1024.0);
  const double bound = double{weight} * (r / (1.0 + r)) * double{kScoreBoundMargin};
  if (!(bound < double{weight})) return model_->upper_bound();
  return static_cast<float>(bound);
}

Score TermQueryScorer::block_max_score() {
  BlockSegmentPostings& blocks = postings_.block_postings();
  std::optional<float>& cached = blocks.block_max_score_cache();
  if (cached) return *cached;
  if (!blocks.block_is_tail()) {
    const BlockDescriptor& entry = blocks.skip_reader().block_info();
    // Read without frequencies, every document scores frequency 1, and the entry's pair (zeros
    // in a field kept without frequencies) says nothing of that: the shortest length bounds it.
    cached = reads_term_freqs() ? full_block_bound(entry.block_max_fieldnorm_id, entry.block_max_term_freq)
                                : full_block_bound(0, 1);
    return *cached;
  }
  // The tail has no skip entry: until it is decoded, the model's bound over every document.
  if (!blocks.block_loaded()) return model_->upper_bound();
  // Every decoded document, with the frequency it scores: 1 where none was read (the frequency
  // buffer is then empty, and bounding by it alone gave 0).
  const auto docs = blocks.docs();
  float best = 0.0f;
  for (size_t i = 0; i < docs.size(); ++i) {
    const float s = model_->score(fieldnorms_.fieldnorm_id(docs[i]), blocks.freq(i));
    if (!std::isnan(s)) best = std::max(best, s);
  }
  cached = best;
  return best;
}

Status term_scorer_for_each(TermQueryScorer& scorer, const ScoredDocCallback& callback) {
  for (DocId doc = scorer.doc(); doc != END_OF_DOCS; doc = scorer.advance()) callback(doc, scorer.score());
  return scorer.status();
}

Status term_scorer_for_each_unscored(TermQueryScorer& scorer, const DocBatchCallback& callback) {
  drain_in_batches(scorer, callback);
  return scorer.status();
}

Status term_scorer_for_each_above_threshold(TermQueryScorer& scorer, Score threshold,
                                            const ThresholdCallback& callback) {
  DocId target = scorer.doc();
  while (true) {
    const DocId block_last = scorer.last_doc_in_block();
    if (threshold > scorer.block_max_score()) {
      if (block_last == END_OF_DOCS) break;
    } else {
      DocId doc = scorer.seek(target);
      if (doc == END_OF_DOCS) break;
      bool exhausted = false;
      while (true) {
        const Score s = scorer.score();
        if (s > threshold) threshold = callback(doc, s);
        if (doc == block_last) break;
        doc = scorer.advance();
        if (doc == END_OF_DOCS) {
          exhausted = true;
          break;
        }
      }
      if (exhausted) break;
    }
    target = block_last + 1;
    scorer.skip_blocks_to(target);
  }
  return scorer.status();
}

}  // namespace trovex
