/*
 * Checks the exclusion on small hand-made lists and against a set difference computed directly.
 * Both scorers are in-memory lists handed over at construction, and the result is then walked with
 * advance or seek. One test keeps a raw pointer to the excluded scorer to read what was asked of
 * it; the last runs random lists through the iterator contract.
 */
#include "trovex/query/exclusion.h"

#include <gtest/gtest.h>

#include "trovex/query/testing/random_postings.h"
#include "trovex/testing/doc_iterator_contract.h"

namespace trovex {
namespace {

using testing::VectorScorer;

TEST(ExclusionScorer, StartsOnTheFirstKeptDocAndSkipsExcludedOnes) {
  ExclusionScorer s(VectorScorer::uniform({1, 2, 3, 4}, 2.5f), VectorScorer::uniform({1, 3}));
  EXPECT_EQ(s.doc(), 2u);
  EXPECT_EQ(s.score(), 2.5f);
  EXPECT_EQ(s.advance(), 4u);
  EXPECT_EQ(s.advance(), END_OF_DOCS);

  ExclusionScorer sought(VectorScorer::uniform({1, 2, 3, 4}), VectorScorer::uniform({1, 3}));
  EXPECT_EQ(sought.seek(3), 4u);
}

TEST(ExclusionScorer, NeverScoresOrRewindsTheExcludedScorer) {
  auto excluded = VectorScorer::uniform({5, 6, 50});
  // Taken before the move below; s then owns the scorer, so the pointer is good while s lives.
  VectorScorer* seen = excluded.get();
  ExclusionScorer s(VectorScorer::uniform({1, 6, 7, 40, 60}), std::move(excluded));
  EXPECT_TRUE(seen->seek_targets->empty()) << "doc 1 lies before the excluded scorer: no seek";
  std::vector<DocId> docs;
  // 6 meets the excluded 6 and is dropped; testing 7 sends the excluded scorer on to 50, so 40
  // needs no seek.
  for (DocId d = s.doc(); d != END_OF_DOCS; d = s.advance()) docs.push_back(d);
  EXPECT_EQ(docs, (std::vector<DocId>{1, 7, 40, 60}));
  EXPECT_EQ(*seen->score_calls, 0);
}

TEST(ExclusionScorer, MatchesTheSetOracleOnRandomLists) {
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    const DocId max_doc = 1 + rng() % 2000;
    const auto positive = testing::random_postings(rng, max_doc, 0.3);
    const auto excluded = testing::random_postings(rng, max_doc, std::uniform_real_distribution<double>(0.0, 0.9)(rng));
    std::vector<DocId> expected;
    for (DocId d : positive.docs) {
      if (!std::binary_search(excluded.docs.begin(), excluded.docs.end(), d)) expected.push_back(d);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    testing::expect_doc_iterator_contract(
        [&] { return std::make_unique<ExclusionScorer>(testing::scorer_of(positive), testing::scorer_of(excluded)); },
        expected, max_doc);
  }
}

}  // namespace
}  // namespace trovex
