/*
 * Checks BM25 scoring as float arithmetic: the idf, the length normalization, the score, the upper
 * bound and the explanation tree. Most tests build a model from a small in-memory statistics
 * object, which supplies token, document and term counts, through bm25_model_for_terms; others
 * call Bm25Model::make with a chosen idf and average length, so that one factor can be studied
 * alone. Expected values are mostly compared with EXPECT_EQ, so a change in the order of the float
 * operations can fail a test even when the formula stays the same. The last tests cover
 * inconsistent counts, failing statistics and calls that end the process.
 */
#include "trovex/query/bm25.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace trovex {
namespace {

// Fixed corpus numbers; a set error makes every call fail with it.
class FixedStatistics final : public CorpusStatistics {
 public:
  FixedStatistics(uint64_t total_tokens, uint64_t total_docs) : total_tokens_(total_tokens), total_docs_(total_docs) {}
  // Returns the object itself so that calls can be chained; a second call for the same term
  // replaces its count.
  FixedStatistics& with_doc_freq(const Term& term, uint64_t n) {
    doc_freqs_[term] = n;
    return *this;
  }
  FixedStatistics& failing_with(EngineError error) {
    error_ = std::move(error);
    return *this;
  }

  // The field is ignored, so the same total answers for any field. This is the call that reports
  // the stored error; total_docs and doc_freq answer as usual.
  Result<uint64_t> total_tokens(Field) const override {
    if (error_) return *error_;
    return total_tokens_;
  }
  Result<uint64_t> total_docs() const override { return total_docs_; }
  Result<uint64_t> doc_freq(const Term& term) const override {
    const auto it = doc_freqs_.find(term);
    // A term without an entry counts as found in no document, so a test that does not care about
    // the idf can leave it out.
    return it == doc_freqs_.end() ? 0 : it->second;
  }

 private:
  uint64_t total_tokens_;
  uint64_t total_docs_;
  std::map<Term, uint64_t> doc_freqs_;
  std::optional<EngineError> error_;
};

// Both terms lie in field 0, because a model over several terms requires them to share a field.
const Term kHello = term_from_field_text(Field(0), "hello");
const Term kWorld = term_from_field_text(Field(0), "world");

TEST(Bm25, IdfIsBitExactInSinglePrecision) {
  // With n = 0 and N = 10 the idf is ln(1 + 10.5 / 0.5) = ln 22. With n = 10 it is ln(1 + 0.5 /
  // 10.5), and the 1 inside the logarithm is what keeps it above zero.
  EXPECT_EQ(bm25_idf(0, 10), 3.0910425f);
  EXPECT_EQ(bm25_idf(10, 10), 0.04652007f) << "a term in every document keeps a positive idf";
  EXPECT_GT(bm25_idf(10, 10), 0.0f);
}

TEST(Bm25, AverageLengthTenGivesUnitScore) {
  FixedStatistics stats(1000, 100);
  auto model = bm25_model_for_terms(stats, std::vector<Term>{kHello});
  ASSERT_TRUE(model.ok());
  EXPECT_EQ(model.value().average_fieldnorm(), 10.0f);
  // The cache holds the length part of the denominator, k1 * (1 - b + b * dl / avgdl). Id 10
  // stands for length 10, equal to the average 1000 / 100, so the entry is 1.2 * (0.25 + 0.75) =
  // 1.2.
  EXPECT_EQ(model.value().cache()[10], 1.2f);

  const Bm25Model unit_idf = Bm25Model::make(ScoreExplanation::make("idf", 1.0f), 10.0f);
  // With an idf of 1 the weight is 2.2, and one occurrence at average length gives 2.2 * 1 / (1 +
  // 1.2) = 1.
  EXPECT_EQ(unit_idf.score(10, 1), 1.0f);
}

// The bound WAND prunes with must hold for every field norm and frequency, short fields with
// high frequencies included (stored lengths round down, so tf may exceed the stored length).
TEST(Bm25, UpperBoundIsAboveEveryScore) {
  for (float average : {0.05f, 1.0f, 4.1f, 10.0f, 5000.0f}) {
    for (float boost : {1.0f, 0.5f, -2.0f}) {
      const Bm25Model model = Bm25Model::make(ScoreExplanation::make("idf", 1.7f), average).boost_by(boost);
      SCOPED_TRACE(::testing::Message() << "average " << average << " boost " << boost);
      // A positive weight scores highest at the shortest length and the largest frequency, so that
      // score is the bound. A negative boost turns the scores negative, and 0 then lies above
      // them.
      EXPECT_EQ(model.upper_bound(), boost > 0 ? model.score(0, 4294967295u) : 0.0f);
      for (uint32_t id = 0; id < 256; ++id) {
        for (uint32_t tf : {1u, 2u, 59u, 300u, 65536u, 2013265944u, 4294967295u}) {
          ASSERT_LE(model.score(static_cast<uint8_t>(id), tf), model.upper_bound()) << "id " << id << " tf " << tf;
        }
      }
    }
  }
}

TEST(Bm25, AnUnscoredTableIsNaNEverywhere) {
  const auto table = bm25_unscored_table(2048);
  // NaN is unequal to itself, so the entries are tested with isnan rather than compared with an
  // expected value.
  EXPECT_TRUE(std::all_of(table.get(), table.get() + 2048, [](float score) { return std::isnan(score); }));
}

TEST(Bm25, NoScoreModelScoresOneForFieldnormOne) {
  const Bm25Model model = Bm25Model::no_score();
  EXPECT_EQ(model.score(1, 1), 1.0f);
  EXPECT_EQ(model.idf_explanation().description, "<no score>");
  EXPECT_TRUE(model.idf_explanation().details.empty());
}

TEST(Bm25, SeveralTermsSumTheirIdfsIntoOneNode) {
  FixedStatistics stats(100, 10);
  stats.with_doc_freq(kHello, 1).with_doc_freq(kWorld, 3);
  auto model = bm25_model_for_terms(stats, std::vector<Term>{kHello, kWorld});
  ASSERT_TRUE(model.ok());
  const ScoreExplanation& idf = model.value().idf_explanation();
  EXPECT_EQ(idf.description, "idf");
  // The idfs are ln(1 + 9.5 / 1.5) = 1.99243 for one document in ten and ln(1 + 7.5 / 3.5) =
  // 1.14513 for three. The summed node has no children, whereas a single term's idf lists its n
  // and N.
  EXPECT_EQ(idf.value, 3.1375625f);
  EXPECT_TRUE(idf.details.empty());
  EXPECT_EQ(model.value().weight(), 3.1375625f * 2.2f);
}

TEST(Bm25, ExplanationTreeWordForWord) {
  FixedStatistics stats(100, 10);
  stats.with_doc_freq(kHello, 1);
  auto model = bm25_model_for_terms(stats, std::vector<Term>{kHello});
  ASSERT_TRUE(model.ok());
  const ScoreExplanation explanation = model.value().explain(10, 2);
  EXPECT_EQ(explanation.value, model.value().score(10, 2));
  // idf = ln(1 + 9.5 / 1.5); tf part = 2 / (1.2 + 2) = 0.625.
  EXPECT_EQ(explanation_tree_text(explanation),
            "TermQuery, product of...: 2.7395916\n"
            "  (K1+1): 2.2\n"
            "  idf, computed as log(1 + (N - n + 0.5) / (n + 0.5)): 1.9924302\n"
            "    n, number of docs containing this term: 1\n"
            "    N, total number of docs: 10\n"
            "  freq / (freq + k1 * (1 - b + b * dl / avgdl)): 0.625\n"
            "    freq, occurrences of term within document: 2\n"
            "    k1, term saturation parameter: 1.2\n"
            "    b, length normalization parameter: 0.75\n"
            "    dl, length of field: 10\n"
            "    avgdl, average length of field: 10\n");
}

TEST(Bm25, BoostScalesScoresButNotTheConstantNodes) {
  FixedStatistics stats(1000, 100);
  stats.with_doc_freq(kHello, 7);
  auto model = bm25_model_for_terms(stats, std::vector<Term>{kHello});
  ASSERT_TRUE(model.ok());
  const Bm25Model boosted = bm25_model_boost_by(model.value(), 2.0f);
  for (uint8_t id : {0, 1, 10, 40, 255}) {
    // Doubling a float changes only its exponent, so exact equality holds here; a boost such as
    // 0.3 could differ in the last bit.
    for (uint32_t tf : {1u, 3u, 100u}) EXPECT_EQ(boosted.score(id, tf), 2.0f * model.value().score(id, tf));
  }
  const ScoreExplanation plain = model.value().explain(12, 3);
  const ScoreExplanation doubled = boosted.explain(12, 3);
  EXPECT_EQ(doubled.value, 2.0f * plain.value);
  EXPECT_EQ(doubled.details[0].value, 2.2f);
  EXPECT_EQ(explanation_tree_text(doubled.details[1]), explanation_tree_text(plain.details[1]));
  // The cache depends on the average length and not on the weight, so a boost must leave it as it
  // was.
  EXPECT_EQ(boosted.cache(), model.value().cache());
}

TEST(Bm25, RefusesDocFreqAboveDocCountAsCorruption) {
  FixedStatistics stats(100, 10);
  stats.with_doc_freq(kHello, 12).with_doc_freq(kWorld, 3);
  // The impossible count, 12 of 10 documents, comes once alone and once after a valid term, so the
  // check has to cover later terms too.
  for (const std::vector<Term>& terms : {std::vector<Term>{kHello}, std::vector<Term>{kWorld, kHello}}) {
    auto model = bm25_model_for_terms(stats, terms);
    ASSERT_FALSE(model.ok());
    ASSERT_EQ(model.error().kind(), EngineErrorKind::DataCorruption);
    EXPECT_FALSE(model.error().data_corruption().filepath.has_value());
    EXPECT_EQ(model.error().data_corruption().comment, "10 >= 12");
  }
}

TEST(Bm25, PassesStatisticsErrorsThrough) {
  FixedStatistics stats(100, 10);
  stats.failing_with(EngineError::io(IoErrorKind::UnexpectedEof, "field reader"));
  auto model = bm25_model_for_terms(stats, std::vector<Term>{kHello});
  ASSERT_FALSE(model.ok());
  EXPECT_EQ(model.error().kind(), EngineErrorKind::IoError);
  EXPECT_EQ(model.error().display(), EngineError::io(IoErrorKind::UnexpectedEof, "field reader").display());
}

TEST(Bm25DeathTest, StopsOnProgrammingErrors) {
  FixedStatistics stats(100, 10);
  // EXPECT_DEATH runs the call in a child process and matches its error output against the text as
  // a regular expression; the test process itself goes on.
  EXPECT_DEATH((void)bm25_model_for_terms(stats, std::vector<Term>{}), "Bm25 requires at least one term");
  EXPECT_DEATH((void)bm25_model_for_terms(stats, std::vector<Term>{kHello, term_from_field_text(Field(1), "x")}),
               "All terms must belong to the same field.");
}

}  // namespace
}  // namespace trovex
