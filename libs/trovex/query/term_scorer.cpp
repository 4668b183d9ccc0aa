#include "trovex/query/term_scorer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace trovex {

Score TermQueryScorer::score_pair(uint8_t id, uint32_t tf) {
  float* slot = nullptr;
  if (table_ == nullptr && ++misses_ > kMissesBeforeTable) {
    table_ = std::make_unique<float[]>(kTableFreqs * 256);
    std::fill_n(table_.get(), kTableFreqs * 256, std::numeric_limits<float>::quiet_NaN());
  }
  if (table_ != nullptr && tf - 1 < kTableFreqs) slot = &table_[(tf - 1) * 256 + id];
  const float score = slot != nullptr && !std::isnan(*slot) ? *slot : model_.score(id, tf);
  if (slot != nullptr) *slot = score;
  last_fieldnorm_id_ = id;
  last_term_freq_ = tf;
  last_score_ = score;
  return score;
}

Score TermQueryScorer::block_max_score() {
  BlockSegmentPostings& blocks = postings_.block_postings();
  std::optional<float>& cached = blocks.block_max_score_cache();
  if (cached) return *cached;
  if (!blocks.block_is_tail()) {
    const BlockDescriptor& entry = blocks.skip_reader().block_info();
    cached = model_.score(entry.block_max_fieldnorm_id, entry.block_max_term_freq);
    return *cached;
  }
  // The tail has no skip entry: until it is decoded, the model's bound over every document.
  if (!blocks.block_loaded()) return model_.upper_bound();
  const auto docs = blocks.docs();
  const auto freqs = blocks.freqs();
  const size_t entries = std::min(docs.size(), freqs.size());
  float best = 0.0f;
  for (size_t i = 0; i < entries; ++i) {
    const float s = model_.score(fieldnorms_.fieldnorm_id(docs[i]), freqs[i]);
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
