/*
 * Checks MustWithShouldScorer on short hand-written lists and on random postings. The hand-written
 * cases keep raw pointers to the child scorers after handing over ownership, so they can read the
 * children's positions and score-call counts while the parent lives. The random case compares
 * documents and sums with values worked out from the lists themselves.
 */
#include "trovex/query/must_with_should.h"

#include <gtest/gtest.h>

#include "trovex/query/testing/random_postings.h"
#include "trovex/testing/doc_iterator_contract.h"

namespace trovex {
namespace {

using testing::VectorScorer;

TEST(MustWithShouldScorer, AddsTheOptionalScoreWhereItHoldsTheDocOnce) {
  auto required = std::make_unique<VectorScorer>(std::vector<DocId>{2, 4, 6}, std::vector<Score>{1.0f, 2.0f, 3.0f});
  // Document 5 is absent from the required list, so its 0.25 must not show up in any score.
  auto optional = std::make_unique<VectorScorer>(std::vector<DocId>{4, 5}, std::vector<Score>{0.5f, 0.25f});
  VectorScorer* required_seen = required.get();
  VectorScorer* optional_seen = optional.get();
  MustWithShouldScorer<SumAccumulator> s(std::move(required), std::move(optional), make_sum_accumulator);
  EXPECT_EQ(s.doc(), 2u);
  EXPECT_EQ(s.score(), 1.0f);
  EXPECT_EQ(s.advance(), 4u);
  EXPECT_EQ(s.score(), 2.5f);
  EXPECT_EQ(s.score(), 2.5f);
  // Document 2 took one call and document 4 one, its second score coming from the cache. The
  // optional scorer stood at 4 during document 2, so it was neither moved nor scored there.
  EXPECT_EQ(*required_seen->score_calls, 2);
  EXPECT_EQ(*optional_seen->score_calls, 1);
  EXPECT_EQ(s.advance(), 6u);
  EXPECT_EQ(s.score(), 3.0f);
  EXPECT_EQ(s.advance(), END_OF_DOCS);
}

TEST(MustWithShouldScorer, OptionalScorerLagsUntilAScoreIsAsked) {
  auto optional = VectorScorer::uniform({1, 3, 5, 7, 9});
  VectorScorer* seen = optional.get();
  MustWithShouldScorer<NoScoreAccumulator> s(VectorScorer::uniform({1, 2, 3, 4, 5, 9}), std::move(optional),
                                             make_no_score_accumulator);
  EXPECT_EQ(s.seek(5), 5u);
  EXPECT_EQ(seen->doc(), 1u) << "not moved while unscored";
  EXPECT_EQ(s.score(), 1.0f);
  EXPECT_EQ(seen->doc(), 5u) << "caught up with one seek";
  // The no-score accumulator still moves the optional scorer but asks neither child for a score.
  EXPECT_EQ(*seen->score_calls, 0);
}

TEST(MustWithShouldScorer, YieldsTheRequiredDocsOnRandomLists) {
  // The fixed seed makes a failing round repeat.
  std::mt19937 rng(8);
  for (int round = 0; round < 20; ++round) {
    const DocId max_doc = 1 + rng() % 2000;
    const auto required = testing::random_postings(rng, max_doc, 0.2);
    const auto optional = testing::random_postings(rng, max_doc, 0.5);
    testing::expect_doc_iterator_contract(
        [&] {
          return std::make_unique<MustWithShouldScorer<SumAccumulator>>(
              testing::scorer_of(required), testing::scorer_of(optional), make_sum_accumulator);
        },
        required.docs, max_doc);
    MustWithShouldScorer<SumAccumulator> s(testing::scorer_of(required), testing::scorer_of(optional),
                                           make_sum_accumulator);
    const auto oracle = testing::holdings_of({required, optional});
    for (DocId d = s.doc(); d != END_OF_DOCS; d = s.advance()) {
      if (rng() % 3 == 0) continue;  // unscored docs let the optional scorer lag
      EXPECT_EQ(s.score(), oracle.at(d).sum) << "doc " << d;
    }
  }
}

}  // namespace
}  // namespace trovex
