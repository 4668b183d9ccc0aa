#include "trovex/query/bm25.h"

#include <cmath>
#include <string>

#include "trovex-common/fatal.h"
#include "trovex/fieldnorm/fieldnorm_format.h"

namespace trovex {

float bm25_idf(uint64_t doc_freq, uint64_t total_docs) {
  if (doc_freq > total_docs) fatal(std::to_string(total_docs) + " >= " + std::to_string(doc_freq));
  const float absent = static_cast<float>(total_docs - doc_freq) + 0.5f;
  const float present = static_cast<float>(doc_freq) + 0.5f;
  return std::log(1.0f + absent / present);
}

Bm25Model Bm25Model::make(ScoreExplanation idf_explanation, float average_fieldnorm) {
  Bm25Model model;
  model.weight_ = idf_explanation.value * kBm25K1Plus1;
  for (size_t id = 0; id < model.cache_.size(); ++id) {
    const float length = static_cast<float>(FIELDNORM_TO_LENGTH[id]);
    model.cache_[id] = ((length * kBm25B) / average_fieldnorm + kBm25OneMinusB) * kBm25K1;
  }
  model.idf_explanation_ = std::move(idf_explanation);
  model.average_fieldnorm_ = average_fieldnorm;
  return model;
}

Bm25Model Bm25Model::no_score() { return make(ScoreExplanation::make("<no score>", 1.0f), 1.0f); }

Bm25Model Bm25Model::boost_by(float boost) const {
  Bm25Model boosted = *this;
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

  ScoreExplanation result = ScoreExplanation::make("TermQuery, product of...", weight_ * tf_node.value);
  result.add_const("(K1+1)", kBm25K1Plus1);
  result.add_detail(idf_explanation_);
  result.add_detail(std::move(tf_node));
  return result;
}

Bm25Model bm25_model_for_one_term(uint64_t doc_freq, uint64_t total_docs, float average_fieldnorm) {
  ScoreExplanation idf = ScoreExplanation::make("idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))",
                                                bm25_idf(doc_freq, total_docs));
  idf.add_const("n, number of docs containing this term", static_cast<float>(doc_freq));
  idf.add_const("N, total number of docs", static_cast<float>(total_docs));
  return Bm25Model::make(std::move(idf), average_fieldnorm);
}

namespace {

// A document frequency above the document count (both count deleted documents) means damage.
Status check_doc_freq(uint64_t doc_freq, uint64_t total_docs) {
  if (doc_freq <= total_docs) return ok_status();
  return EngineError::data_corruption(std::to_string(total_docs) + " >= " + std::to_string(doc_freq));
}

}  // namespace

Result<Bm25Model> bm25_model_for_terms(const CorpusStatistics& statistics, std::span<const Term> terms) {
  if (terms.empty()) fatal("Bm25 requires at least one term");
  const Field field = terms.front().field();
  for (const Term& term : terms) {
    if (term.field() != field) fatal("All terms must belong to the same field.");
  }
  TROVEX_ASSIGN_OR_RETURN(const uint64_t total_tokens, statistics.total_tokens(field));
  TROVEX_ASSIGN_OR_RETURN(const uint64_t total_docs, statistics.total_docs());
  const float average_fieldnorm = static_cast<float>(total_tokens) / static_cast<float>(total_docs);

  if (terms.size() == 1) {
    TROVEX_ASSIGN_OR_RETURN(const uint64_t doc_freq, statistics.doc_freq(terms.front()));
    TROVEX_RETURN_IF_ERROR(check_doc_freq(doc_freq, total_docs));
    return bm25_model_for_one_term(doc_freq, total_docs, average_fieldnorm);
  }
  float idf_sum = 0.0f;
  for (const Term& term : terms) {
    TROVEX_ASSIGN_OR_RETURN(const uint64_t doc_freq, statistics.doc_freq(term));
    TROVEX_RETURN_IF_ERROR(check_doc_freq(doc_freq, total_docs));
    idf_sum += bm25_idf(doc_freq, total_docs);
  }
  return Bm25Model::make(ScoreExplanation::make("idf", idf_sum), average_fieldnorm);
}

}  // namespace trovex
