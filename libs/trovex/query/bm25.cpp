/*
 * Turns document and token counts into BM25 models, scores and the trees that explain them. Each
 * model gets its weight and its per-length cache from fill, and scoring and explaining read only
 * those; the factories differ in where the idf comes from and in whether its explanation is ready
 * or built on demand. The builders that read corpus statistics pass their errors on and refuse
 * impossible counts before these can reach the fatal check in the idf. A separate table, allocated
 * only after many scores, remembers results for low frequencies.
 */
#include "trovex/query/bm25.h"

#include <cmath>
#include <cstring>
#include <string>

#include "trovex-common/fatal.h"
#include "trovex/fieldnorm/fieldnorm_format.h"

namespace trovex {

float bm25_idf(uint64_t doc_freq, uint64_t total_docs) {
  // The subtraction below is unsigned, so 3 - 4 would wrap to a huge count; the check has to come
  // first.
  if (doc_freq > total_docs) fatal(std::to_string(total_docs) + " >= " + std::to_string(doc_freq));
  // Subtract as integers, then convert: a float holds every whole number only up to 2^24, so
  // converting first could lose a small difference.
  const float absent = static_cast<float>(total_docs - doc_freq) + 0.5f;
  const float present = static_cast<float>(doc_freq) + 0.5f;
  // The added 1 keeps the idf from going negative for very common terms: n = N = 1 gives log(1 +
  // 0.5 / 1.5), about 0.29.
  return std::log(1.0f + absent / present);
}

void Bm25Model::fill(float idf, float average_fieldnorm) {
  weight_ = idf * kBm25K1Plus1;
  for (size_t id = 0; id < cache_.size(); ++id) {
    const float length = static_cast<float>(FIELDNORM_TO_LENGTH[id]);
    // A field of average length gets (0.75 + 0.25) * 1.2 = 1.2, one twice as long (1.5 + 0.25) *
    // 1.2 = 2.1. A larger entry lowers the score. Regrouping the operations could change the last
    // bits.
    cache_[id] = ((length * kBm25B) / average_fieldnorm + kBm25OneMinusB) * kBm25K1;
  }
  average_fieldnorm_ = average_fieldnorm;
}

Bm25Model Bm25Model::make(ScoreExplanation idf_explanation, float average_fieldnorm) {
  Bm25Model model;
  // Reads the explanation's value before the tree is moved away below.
  model.fill(idf_explanation.value, average_fieldnorm);
  auto idf = std::make_shared<Idf>();
  // Spends the once flag now, so idf_explanation() returns this tree and does not build one from
  // the two counts, which stay 0 here.
  std::call_once(idf->built, [&] { idf->tree = std::move(idf_explanation); });
  model.idf_ = std::move(idf);
  return model;
}

const ScoreExplanation& Bm25Model::idf_explanation() const {
  // Copies of a model share one Idf, possibly across threads: the first request builds the tree,
  // and the others wait for it and then read it. The idf is recomputed from the same counts, so it
  // equals the value behind the weight.
  std::call_once(idf_->built, [&] {
    ScoreExplanation tree = ScoreExplanation::make("idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))",
                                                   bm25_idf(idf_->doc_freq, idf_->total_docs));
    tree.add_const("n, number of docs containing this term", static_cast<float>(idf_->doc_freq));
    tree.add_const("N, total number of docs", static_cast<float>(idf_->total_docs));
    idf_->tree = std::move(tree);
  });
  return idf_->tree;
}

Bm25Model Bm25Model::no_score() { return make(ScoreExplanation::make("<no score>", 1.0f), 1.0f); }

Bm25Model Bm25Model::boost_by(float boost) const {
  Bm25Model boosted = *this;
  // Only the weight changes, so boosts multiply; the cache is copied and the idf tree stays shared
  // and unboosted.
  boosted.weight_ = weight_ * boost;
  return boosted;
}

ScoreExplanation Bm25Model::explain(uint8_t fieldnorm_id, uint32_t term_freq) const {
  const float tf = static_cast<float>(term_freq);
  ScoreExplanation tf_node =
      ScoreExplanation::make("freq / (freq + k1 * (1 - b + b * dl / avgdl))", tf / (cache_[fieldnorm_id] + tf));
  tf_node.add_const("freq, occurrences of term within document", tf);
  tf_node.add_const("k1, term saturation parameter", kBm25K1);
  tf_node.add_const("b, length normalization parameter", kBm25B);
  tf_node.add_const("dl, length of field", static_cast<float>(FIELDNORM_TO_LENGTH[fieldnorm_id]));
  tf_node.add_const("avgdl, average length of field", average_fieldnorm_);

  // Divides first and then multiplies by the weight, as score() does, so the explained value has
  // the same bits as the score.
  ScoreExplanation result = ScoreExplanation::make("TermQuery, product of...", weight_ * tf_node.value);
  result.add_const("(K1+1)", kBm25K1Plus1);
  result.add_detail(idf_explanation());
  result.add_detail(std::move(tf_node));
  return result;
}

Bm25Model bm25_model_for_one_term(uint64_t doc_freq, uint64_t total_docs, float average_fieldnorm) {
  Bm25Model model;
  model.fill(bm25_idf(doc_freq, total_docs), average_fieldnorm);
  auto idf = std::make_shared<Bm25Model::Idf>();
  // Only the counts are kept, so a model that is never explained builds no tree.
  idf->doc_freq = doc_freq;
  idf->total_docs = total_docs;
  model.idf_ = std::move(idf);
  return model;
}

namespace {

// A document frequency above the document count (both count deleted documents) means damage.
Status check_doc_freq(uint64_t doc_freq, uint64_t total_docs) {
  if (doc_freq <= total_docs) return ok_status();
  return EngineError::data_corruption(std::to_string(total_docs) + " >= " + std::to_string(doc_freq));
}

}  // namespace

Result<Bm25Model> bm25_model_for_terms(const CorpusStatistics& statistics, std::span<const Term> terms) {
  // front() below needs a non-empty span.
  if (terms.empty()) fatal("Bm25 requires at least one term");
  const Field field = terms.front().field();
  for (const Term& term : terms) {
    if (term.field() != field) fatal("All terms must belong to the same field.");
  }
  // A single term keeps its counts and can explain its idf node by node; several terms get one
  // node holding the sum.
  if (terms.size() == 1) {
    return bm25_model_for_term(statistics, field, [&] { return statistics.doc_freq(terms.front()); });
  }
  TROVEX_ASSIGN_OR_RETURN(const uint64_t total_tokens, statistics.total_tokens(field));
  TROVEX_ASSIGN_OR_RETURN(const uint64_t total_docs, statistics.total_docs());
  const float average_fieldnorm = static_cast<float>(total_tokens) / static_cast<float>(total_docs);
  float idf_sum = 0.0f;
  for (const Term& term : terms) {
    TROVEX_ASSIGN_OR_RETURN(const uint64_t doc_freq, statistics.doc_freq(term));
    // Must precede bm25_idf, which treats the same condition as fatal where this returns an error.
    TROVEX_RETURN_IF_ERROR(check_doc_freq(doc_freq, total_docs));
    idf_sum += bm25_idf(doc_freq, total_docs);
  }
  return Bm25Model::make(ScoreExplanation::make("idf", idf_sum), average_fieldnorm);
}

Result<Bm25Model> bm25_model_for_term(const CorpusStatistics& statistics, Field field,
                                      const std::function<Result<uint64_t>()>& doc_freq) {
  TROVEX_ASSIGN_OR_RETURN(const uint64_t total_tokens, statistics.total_tokens(field));
  TROVEX_ASSIGN_OR_RETURN(const uint64_t total_docs, statistics.total_docs());
  const float average_fieldnorm = static_cast<float>(total_tokens) / static_cast<float>(total_docs);
  // Asked last: if either total fails, that error is returned and doc_freq is never called.
  TROVEX_ASSIGN_OR_RETURN(const uint64_t term_doc_freq, doc_freq());
  TROVEX_RETURN_IF_ERROR(check_doc_freq(term_doc_freq, total_docs));
  return bm25_model_for_one_term(term_doc_freq, total_docs, average_fieldnorm);
}

std::unique_ptr<float[]> bm25_unscored_table(size_t n) {
  auto table = std::make_unique_for_overwrite<float[]>(n);
  // The allocation is left uninitialised, so every byte must be set before a slot is read.
  std::memset(table.get(), 0xFF, n * sizeof(float));
  return table;
}

// A slot does not record which model filled it, so one table must be used with one model only.
float Bm25ScoreTable::score(const Bm25Model& model, uint8_t fieldnorm_id, uint32_t freq) {
  if (slots_ == nullptr) {
    // The first 64 calls compute directly; the 65th allocates 8 * 256 floats, and the counter is
    // not touched again.
    if (++computed_ <= kComputedBeforeTable) return model.score(fieldnorm_id, freq);
    slots_ = bm25_unscored_table(kFreqs * 256);
  }
  // A frequency of 0 wraps to 4294967295 and so takes this path along with those above 8, keeping
  // the index in range.
  if (freq - 1 >= kFreqs) return model.score(fieldnorm_id, freq);
  // One row of 256 ids per frequency: frequency 3 with id 10 is slot 2 * 256 + 10 = 522.
  float& slot = slots_[(freq - 1) * 256 + fieldnorm_id];
  if (std::isnan(slot)) slot = model.score(fieldnorm_id, freq);
  return slot;
}

}  // namespace trovex
