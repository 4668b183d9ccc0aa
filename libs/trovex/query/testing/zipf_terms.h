// ZipfTerms: one field of one segment holding several terms whose document frequencies follow a
// Zipf law (term r is in about max_doc * top_density / r documents), clustered in topical runs,
// with varied field lengths and term frequencies, read back as real TermQueryScorers. For block-max WAND tests and
// benchmarks. Test-only; one thread.
#pragma once

#include <memory>
#include <random>
#include <vector>

#include "trovex-common/file_slice.h"
#include "trovex/query/bm25.h"
#include "trovex/query/term_scorer.h"
#include "trovex/testing/postings_fixture.h"

namespace trovex::testing {

class ZipfTerms {
 public:
  ZipfTerms(uint32_t num_terms, DocId max_doc, double top_density, uint32_t seed, RecordLevel level = RecordLevel::WithFreqs)
      : max_doc_(max_doc), writer_(level) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> token_counts(max_doc);
    for (uint32_t& tokens : token_counts) tokens = 20 + rng() % 100 + rng() % 100;
    uint64_t total_tokens = 0;
    for (uint32_t tokens : token_counts) total_tokens += tokens;
    const float average = static_cast<float>(total_tokens) / static_cast<float>(max_doc);
    for (uint32_t r = 1; r <= num_terms; ++r) {
      std::vector<TermDoc> docs;
      std::bernoulli_distribution hot_region(0.25);
      bool hot = false;
      for (DocId d = 0; d < max_doc; ++d) {
        // Texts keep to a topic for a while: each run of 2048 documents is hot for a term (twice
        // as dense, with the bursts of repetition) or cold, so block maxima differ between runs.
        if (d % 2048 == 0) hot = hot_region(rng);
        const double density = top_density / r * (hot ? 2.5 : 0.5);
        if (std::uniform_real_distribution<double>(0.0, 1.0)(rng) >= density) continue;
        const uint32_t roll = rng() % 1000;
        const uint32_t freq = !hot ? (roll < 900 ? 1 : 2)
                              : roll < 700 ? 1 : roll < 900 ? 2 : roll < 990 ? 3 + rng() % 3 : 10 + rng() % 30;
        TermDoc doc = doc_with_freq(d, freq);
        doc.fieldnorm_id = fieldnorm_id_of_length(token_counts[d]);
        docs.push_back(doc);
      }
      infos_.push_back(writer_.add_term(docs));
      models_.push_back(bm25_model_for_one_term(docs.size(), max_doc, average));
      doc_counts_.push_back(docs.size());
    }
    data_.postings = FileSlice(OwnedBytes::from_vector(writer_.postings_data()));
    data_.record_level = level;
    data_.max_doc = max_doc;
    auto lookup = FieldnormLookup::open(FileSlice(OwnedBytes::from_vector(fieldnorm_section(token_counts))), max_doc);
    fieldnorms_ = std::move(lookup).value();
  }

  uint32_t num_terms() const { return static_cast<uint32_t>(infos_.size()); }
  DocId max_doc() const { return max_doc_; }
  size_t doc_count(uint32_t term) const { return doc_counts_[term]; }
  const Bm25Model& model(uint32_t term) const { return models_[term]; }

  // A fresh scorer of term `term` (0 is the most frequent), on its first document.
  std::unique_ptr<TermQueryScorer> scorer(uint32_t term, RecordLevel requested = RecordLevel::WithFreqs) const {
    auto postings = segment_postings_for_term(data_, infos_[term], requested);
    return std::make_unique<TermQueryScorer>(std::move(postings).value(), fieldnorms_, models_[term]);
  }

 private:
  DocId max_doc_;
  FieldPostingsWriter writer_;
  std::vector<TermInfo> infos_;
  std::vector<Bm25Model> models_;
  std::vector<size_t> doc_counts_;
  FieldPostingsData data_;
  FieldnormLookup fieldnorms_ = FieldnormLookup::constant(0, 1);
};

}  // namespace trovex::testing
