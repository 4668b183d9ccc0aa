// Bm25Model: the engine's relevance model, computed once per weight from corpus statistics and
// then copied into every scorer that needs it. A plain value; any thread.
//
// Parameters: K1 = 1.2 (term saturation), B = 0.75 (length normalization). Everything is single
// precision and keeps one fixed order of operations, so a score is the same bit pattern on every
// run and every build (the engine compiles with -ffp-contract=off):
//   idf        = logf(1 + (f32(N - n) + 0.5) / (f32(n) + 0.5))
//   cache[i]   = ((f32(length(i)) * 0.75) / average_fieldnorm + 0.25) * 1.2
//   weight     = idf * 2.2 * boost
//   score      = (tf / (cache[id] + tf)) * weight          (divide first, then multiply)
// The logarithm is the C library's single-precision natural log (logf), not a double log rounded
// to float: the two disagree in the last bit for about one (n, N) pair in a hundred, which would
// move scores and reorder ties between runs built one way and the other.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>

#include "trovex-common/result.h"
#include "trovex/core/corpus_statistics.h"
#include "trovex/core/explanation.h"
#include "trovex/schema/term.h"

namespace trovex {

inline constexpr float kBm25K1 = 1.2f;
inline constexpr float kBm25B = 0.75f;
inline constexpr float kBm25K1Plus1 = 2.2f;
inline constexpr float kBm25OneMinusB = 0.25f;

// The idf of a term in n of N documents. REQUIRES: n <= N.
float bm25_idf(uint64_t doc_freq, uint64_t total_docs);

class Bm25Model {
 public:
  // weight = the explanation's value * 2.2; the length cache from `average_fieldnorm`.
  static Bm25Model make(ScoreExplanation idf_explanation, float average_fieldnorm);
  // The model of weights made with scoring disabled: idf 1 ("<no score>"), average length 1.
  static Bm25Model no_score();

  // A copy whose weight is multiplied by `boost`.
  Bm25Model boost_by(float boost) const;

  float score(uint8_t fieldnorm_id, uint32_t term_freq) const {
    const float tf = static_cast<float>(term_freq);
    return (tf / (cache_[fieldnorm_id] + tf)) * weight_;
  }
  // No document scores above it: tf / (cache + tf) never exceeds 1, so the weight bounds every
  // score (score(0, 4294967295) is exactly the weight). The longest field is no bound: lengths
  // are stored rounded down, and a document whose frequency is near its true length beats it.
  float upper_bound() const { return std::max(weight_, 0.0f); }
  ScoreExplanation explain(uint8_t fieldnorm_id, uint32_t term_freq) const;

  // Built on its first request for a one-term model (only explanations read it).
  const ScoreExplanation& idf_explanation() const;
  const std::array<float, 256>& cache() const { return cache_; }
  float weight() const { return weight_; }
  float average_fieldnorm() const { return average_fieldnorm_; }

 private:
  Bm25Model() = default;
  friend Bm25Model bm25_model_for_one_term(uint64_t doc_freq, uint64_t total_docs, float average_fieldnorm);
  // The weight and the cache from the idf value and the average length.
  void fill(float idf, float average_fieldnorm);

  // The idf's explanation, shared by the copies every scorer takes; a one-term model's is made
  // from its two counts when first asked for.
  struct Idf {
    mutable std::once_flag built;
    mutable ScoreExplanation tree;
    uint64_t doc_freq = 0;
    uint64_t total_docs = 0;
  };
  std::shared_ptr<const Idf> idf_;
  std::array<float, 256> cache_{};
  float weight_ = 0.0f;
  float average_fieldnorm_ = 0.0f;
};

// One term in n of N documents, with the three-node idf explanation. REQUIRES: n <= N (fatal
// otherwise; bm25_model_for_terms refuses damaged statistics before calling this).
Bm25Model bm25_model_for_one_term(uint64_t doc_freq, uint64_t total_docs, float average_fieldnorm);

// One model for all `terms` together (their idfs summed). The statistics' errors come back
// unchanged. A document frequency above the document count can only come from a damaged index:
// DataCorruption "{N} >= {n}". REQUIRES: at least one term ("Bm25 requires at least one term")
// and all of one field ("All terms must belong to the same field."); both fatal.
Result<Bm25Model> bm25_model_for_terms(const CorpusStatistics& statistics, std::span<const Term> terms);
// bm25_model_for_terms of one term of `field` whose document frequency `doc_freq` answers, asked
// after the field's token total and the document count, with the same errors in the same order.
Result<Bm25Model> bm25_model_for_term(const CorpusStatistics& statistics, Field field,
                                      const std::function<Result<uint64_t>()>& doc_freq);

inline Bm25Model bm25_model_boost_by(const Bm25Model& model, float boost) { return model.boost_by(boost); }
inline float bm25_upper_bound(const Bm25Model& model) { return model.upper_bound(); }

// A table of `n` scores still to compute, each a NaN (all bits set, so it fills at memory speed).
std::unique_ptr<float[]> bm25_unscored_table(size_t n);

// A scorer's BM25 scores of frequencies 1..kFreqs per field-norm id, remembered once it has computed
// many: a scorer that meets only a few (length, frequency) pairs makes no table. One thread.
class Bm25ScoreTable {
 public:
  static constexpr uint32_t kFreqs = 8;

  // The remembered score; NaN when there is none (a score that is NaN itself is computed again
  // each time).
  float kept(uint8_t fieldnorm_id, uint32_t freq) const {
    if (slots_ == nullptr || freq - 1 >= kFreqs) return std::numeric_limits<float>::quiet_NaN();
    return slots_[(freq - 1) * 256 + fieldnorm_id];
  }
  // model.score(fieldnorm_id, freq), remembered when the table is in use.
  float score(const Bm25Model& model, uint8_t fieldnorm_id, uint32_t freq);

 private:
  static constexpr uint32_t kComputedBeforeTable = 64;
  uint32_t computed_ = 0;
  std::unique_ptr<float[]> slots_;
};

}  // namespace trovex
