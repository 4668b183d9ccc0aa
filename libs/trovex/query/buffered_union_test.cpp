/*
 * Checks the union's documents, scores and counts against hand-worked lists, then against random
 * ones. A union already stands on its first document once built, so the tests seek, score or count
 * without a first advance. Walking, seeking and counting use it up, so a check that needs a fresh
 * start builds another one. Many document numbers lie more than 4096 apart to force refills.
 */
#include "trovex/query/buffered_union.h"

#include <gtest/gtest.h>

#include "trovex/query/testing/random_postings.h"
#include "trovex/testing/doc_iterator_contract.h"

namespace trovex {
namespace {

using testing::Postings;
using testing::VectorScorer;

template <typename Accumulator>
std::unique_ptr<Scorer> union_of(const std::vector<Postings>& lists) {
  // The unary plus turns the lambda into a plain function pointer, which the factory parameter can
  // deduce its accumulator from.
  return buffered_union_new(testing::scorers_of(lists), +[] { return Accumulator{}; });
}

TEST(BufferedUnion, YieldsEachDocOnceAcrossHorizons) {
  const std::vector<Postings> lists{{{1, 3, 9000}, {0.5f, 1.0f, 2.0f}}, {{3, 4100}, {0.25f, 4.0f}}};
  auto scored = union_of<SumAccumulator>(lists);
  // Document 3 is in both lists and sums 1.0 + 0.25. The first horizon covers 1 to 4096, so 4100
  // and 9000 each need a refill.
  EXPECT_EQ(testing::walk(*scored),
            (std::vector<std::pair<DocId, Score>>{{1, 0.5f}, {3, 1.25f}, {4100, 4.0f}, {9000, 2.0f}}));

  auto a = VectorScorer::uniform({1, 3, 9000}, 7.0f);
  auto b = VectorScorer::uniform({3, 4100}, 7.0f);
  // Taken before the move, because the union owns the scorer afterwards.
  auto a_score_calls = a->score_calls;
  std::vector<std::unique_ptr<Scorer>> members;
  members.push_back(std::move(a));
  members.push_back(std::move(b));
  BufferedUnion<Scorer, NoScoreAccumulator> unscored(std::move(members), make_no_score_accumulator);
  // Without scoring each document reports 1.0, not the members' 7.0, and the members' score is not
  // called.
  EXPECT_EQ(testing::walk(unscored),
            (std::vector<std::pair<DocId, Score>>{{1, 1.0f}, {3, 1.0f}, {4100, 1.0f}, {9000, 1.0f}}));
  EXPECT_EQ(*a_score_calls, 0);
}

TEST(BufferedUnion, HorizonEndsJustBelowStartPlus4096) {
  // Horizon starts at 10: 4105 belongs to it, 4106 waits for the next refill. A seek beyond the
  // horizon must not carry the score of a skipped doc onto a later one.
  const std::vector<Postings> lists{{{10, 4105, 4106, 20000}, {1.0f, 2.0f, 3.0f, 4.0f}},
                                    {{4106, 20000}, {0.5f, 0.5f}}};
  auto walked = union_of<SumAccumulator>(lists);
  EXPECT_EQ(testing::walk(*walked), (std::vector<std::pair<DocId, Score>>{
                                        {10, 1.0f}, {4105, 2.0f}, {4106, 3.5f}, {20000, 4.5f}}));
  auto sought = union_of<SumAccumulator>(lists);
  // The gap is 4106 - 10 = 4096, the smallest that leaves the loaded horizon, so the slots are
  // cleared and refilled from 4106.
  EXPECT_EQ(sought->seek(4106), 4106u);
  EXPECT_EQ(sought->score(), 3.5f);
  EXPECT_EQ(sought->seek(19999), 20000u);
  EXPECT_EQ(sought->score(), 4.5f);
}

TEST(BufferedUnion, SwapRemovalDecidesTheSummationOrder) {
  // [A {0}, B {5}, C {5}, D {5}]: A runs out first and D takes its place, then D runs out and C
  // takes it, so doc 5 sums D, then C, then B: B + (C + (D + 0)).
  const Score big = 1.0f;
  // Half the spacing of floats just above 1.0: big + tiny rounds back to 1.0, while tiny + tiny =
  // 2^-23 survives being added to big.
  const Score tiny = 0x1p-24f;
  auto scored = union_of<SumAccumulator>({{{0}, {1.0f}}, {{5}, {big}}, {{5}, {tiny}}, {{5}, {tiny}}});
  EXPECT_EQ(scored->seek(5), 5u);
  EXPECT_EQ(scored->score(), big + (tiny + (tiny + 0.0f)));
  EXPECT_NE(scored->score(), ((0.0f + big) + tiny) + tiny) << "clause order would round the tiny scores away";
}

TEST(BufferedUnion, WithoutLiveMembersStandsOnTheEnd) {
  // Covers both no members at all and members that are exhausted from the start, which the
  // constructor drops.
  for (const auto& lists : {std::vector<Postings>{}, std::vector<Postings>{{{}, {}}, {{}, {}}}}) {
    auto u = union_of<SumAccumulator>(lists);
    EXPECT_EQ(u->doc(), END_OF_DOCS);
    DocBatch batch{};
    EXPECT_EQ(u->fill_batch(batch), 0u);
    // count_all starts from 1 for the current document, so it must answer 0 early when there is
    // none.
    EXPECT_EQ(u->count_all(), 0u);
    EXPECT_EQ(u->estimated_len(), 0u);
  }
  std::vector<std::unique_ptr<Scorer>> members;
  members.push_back(VectorScorer::uniform({1, 10000}, 1.0f, 10));
  members.push_back(VectorScorer::uniform({2, 10000}, 1.0f, 250));
  // The estimate is the largest among the members, 250, not their sum.
  EXPECT_EQ(buffered_union_new(std::move(members), make_sum_accumulator)->estimated_len(), 250u);
}

TEST(BufferedUnion, CountAllAfterPartOfAHorizonCountsTheRestOnce) {
  auto u = union_of<SumAccumulator>({{{1, 2, 3, 5000, 9000}, {1, 1, 1, 1, 1}}, {{2, 3, 4, 9000}, {1, 1, 1, 1}}});
  EXPECT_EQ(u->advance(), 2u);
  // The current document counts as 1, the bits left for 3 and 4 add 2, and the refill from 5000
  // adds 5000 and 9000, the latter once although both lists hold it.
  EXPECT_EQ(u->count_all(), 5u);  // 2, 3, 4, 5000, 9000
  EXPECT_EQ(u->doc(), END_OF_DOCS);
}

TEST(BufferedUnion, MatchesTheSetOracleOnRandomLists) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(26);
  for (int round = 0; round < 40; ++round) {
    const DocId max_doc = 1 + rng() % 12000;
    std::vector<Postings> lists(1 + rng() % 5);
    for (auto& p : lists) p = testing::random_postings(rng, max_doc, std::uniform_real_distribution<double>(0.0005, 0.03)(rng));
    const auto oracle = testing::holdings_of(lists);
    std::vector<DocId> expected;
    for (const auto& [doc, h] : oracle) expected.push_back(doc);
    SCOPED_TRACE("round " + std::to_string(round));

    // Passes a factory, since a union cannot be rewound.
    testing::expect_doc_iterator_contract([&] { return union_of<SumAccumulator>(lists); }, expected, max_doc);
    testing::expect_doc_iterator_contract([&] { return union_of<NoScoreAccumulator>(lists); }, expected, max_doc);

    // Scores along random seeks, inside and beyond the horizon.
    auto u = union_of<SumAccumulator>(lists);
    for (DocId d = u->doc(); d != END_OF_DOCS;) {
      ASSERT_EQ(oracle.count(d), 1u);
      // Compared without tolerance: a slot left uncleared by a seek would add its old score to a
      // later document.
      EXPECT_EQ(u->score(), oracle.at(d).sum) << "doc " << d;
      // Targets run from d + 1 to d + 9000, so the loop always moves on, and a seek past the last
      // document ends it.
      d = rng() % 2 ? u->advance() : u->seek(d + 1 + rng() % 9000);
    }
  }
}

}  // namespace
}  // namespace trovex
