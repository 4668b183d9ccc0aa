/*
 * Runs the pruned union over small in-memory scorers and checks which documents it calls back,
 * with what sums, and which seeks it makes on the way. The hand-made lists fix one decision each:
 * the choice of pivot, the strict comparison with the threshold, the scorer moved after a failed
 * block test, and the end of the walk. A random test then compares the pruned results with sums
 * taken over every document. The threshold is whatever the callback returned last, so each
 * callback's return value is part of its test's input.
 */
#include "trovex/query/block_wand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "trovex/query/testing/random_postings.h"
#include "trovex/query/testing/top_k.h"

namespace trovex {
namespace {

using testing::Postings;
using testing::VectorScorer;

// Keeps the order of the lists, which the union uses to break ties between scorers on one document
// and to add their scores.
std::vector<std::unique_ptr<VectorScorer>> wand_scorers(const std::vector<Postings>& lists, size_t block_size) {
  std::vector<std::unique_ptr<VectorScorer>> scorers;
  for (const Postings& p : lists) scorers.push_back(testing::scorer_of(p, block_size));
  return scorers;
}

using Calls = std::vector<std::pair<DocId, Score>>;

// The greatest scores are 2.0 and 0.5, so the running bound reaches 2.5 and is never strictly
// above the threshold. No pivot is found and the walk ends before its first seek.
TEST(BlockWand, ThresholdAtTheSumOfBoundsCallsAndSeeksNothing) {
  auto scorers = wand_scorers({{{1, 2}, {1.0f, 2.0f}}, {{2, 3}, {0.5f, 0.5f}}}, 128);
  // The union consumes the scorers, so the seek logs are taken before the move and read through
  // these handles afterwards.
  auto first_seeks = scorers[0]->seek_targets;
  auto second_seeks = scorers[1]->seek_targets;
  int calls = 0;
  EXPECT_TRUE(block_wand_union(std::move(scorers), 2.5f, [&](DocId, Score) {
    ++calls;
    return 0.0f;
  }).ok());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(first_seeks->empty());
  EXPECT_TRUE(second_seeks->empty());
}

TEST(BlockWand, CallsBackOnlyScoresStrictlyAboveTheThreshold) {
  struct Case {
    const char* name;
    Score threshold;
    Score returned;
    Calls want;
  };
  // Summed over both lists: doc 1 scores 1.0, doc 2 scores 0.5 + 0.5 = 1.0, doc 5 scores 2.0 + 1.0
  // = 3.0 and doc 7 scores 0.25. In the last case doc 5 beats 2.5, the callback lowers the bar to
  // 0, and only then can doc 7 pass.
  const std::vector<Postings> lists{{{1, 2, 5}, {1.0f, 0.5f, 2.0f}}, {{2, 5, 7}, {0.5f, 1.0f, 0.25f}}};
  for (const Case& c : {
           Case{"zero bar kept", 0.0f, 0.0f, {{1, 1.0f}, {2, 1.0f}, {5, 3.0f}, {7, 0.25f}}},
           Case{"equal score not called", 1.0f, 1.0f, {{5, 3.0f}}},
           Case{"a lower bar returned", 2.5f, 0.0f, {{5, 3.0f}, {7, 0.25f}}},
       }) {
    SCOPED_TRACE(c.name);
    Calls calls;
    EXPECT_TRUE(block_wand_union(wand_scorers(lists, 2), c.threshold, [&](DocId d, Score s) {
      calls.emplace_back(d, s);
      return c.returned;
    }).ok());
    EXPECT_EQ(calls, c.want);
  }
  Calls nan_calls;
  // NaN + 1.0 is NaN, which compares false with any threshold, so the document is not called back
  // and the status is still ok.
  EXPECT_TRUE(block_wand_union(wand_scorers({{{1}, {NAN}}, {{1}, {1.0f}}}, 2), 0.0f, [&](DocId d, Score s) {
    nan_calls.emplace_back(d, s);
    return 0.0f;
  }).ok());
  EXPECT_TRUE(nan_calls.empty());
  // With no scorers the loop is never entered, and the answer is ok.
  EXPECT_TRUE(block_wand_union(std::vector<std::unique_ptr<VectorScorer>>{}, 0.0f, [](DocId, Score) -> Score {
    ADD_FAILURE();
    return 0.0f;
  }).ok());
}

TEST(BlockWand, SumStartsFromNegativeZero) {
  Calls calls;
  // Adding -0.0 to -0.0 keeps the sign, while a sum begun at +0.0 would end as +0.0. The bar of -1
  // lets a zero score through.
  EXPECT_TRUE(block_wand_union(wand_scorers({{{3}, {-0.0f}}, {{3}, {-0.0f}}}, 128), -1.0f, [&](DocId d, Score s) {
    calls.emplace_back(d, s);
    return -1.0f;
  }).ok());
  ASSERT_EQ(calls.size(), 1u);
  // -0.0 == 0.0 holds, so only the sign bit can tell the two apart.
  EXPECT_TRUE(std::signbit(calls[0].second));
}

TEST(BlockWand, FailedBlockTestMovesTheLaterOfEqualBounds) {
  // Blocks of two: the first blocks score 0.25 each, far below the bar of 1.5, so one scorer is
  // moved just past them; with equal bounds it is the later one in the list.
  const std::vector<Postings> lists{{{0, 1, 10, 11}, {0.25f, 0.25f, 1.0f, 1.0f}},
                                    {{0, 1, 10, 11}, {0.25f, 0.25f, 1.0f, 1.0f}}};
  auto scorers = wand_scorers(lists, 2);
  auto first_seeks = scorers[0]->seek_targets;
  auto second_seeks = scorers[1]->seek_targets;
  Calls calls;
  // The term bounds of 1.0 + 1.0 beat 1.5 at the second scorer, but the block maxima give 0.25 +
  // 0.25 = 0.5. The blocks end at doc 1, so the second scorer seeks 2 and lands on 10. That is the
  // next pivot, where the blocks give 2.0 and the first scorer is brought along.
  EXPECT_TRUE(block_wand_union(std::move(scorers), 1.5f, [&](DocId d, Score s) {
    calls.emplace_back(d, s);
    return 1.5f;
  }).ok());
  EXPECT_EQ(calls, (Calls{{10, 2.0f}, {11, 2.0f}}));
  ASSERT_FALSE(second_seeks->empty());
  ASSERT_FALSE(first_seeks->empty());
  EXPECT_EQ(second_seeks->front(), 2u) << "moved just past its first block";
  EXPECT_EQ(first_seeks->front(), 10u) << "only aligned on the next pivot";
}

TEST(BlockWand, PastTheLastFullBlocksTheMovedScorerRunsOut) {
  // Tails only: every last_doc_in_block is END_OF_DOCS and no scorer stands after the pivot range,
  // so the moved scorer seeks to the end, and the pivot then is the end.
  auto scorers = wand_scorers({{{0, 5}, {0.25f, 0.25f}}, {{0, 5}, {0.25f, 0.25f}}}, 128);
  // Raised bounds make 2.0 beat the bar of 1.0, so a pivot exists and the block test is reached.
  // Bounds equal to the real scores would sum to 0.5 and end the walk without a seek.
  scorers[0]->set_max_score(1.0f);
  scorers[1]->set_max_score(1.0f);
  auto first_seeks = scorers[0]->seek_targets;
  auto second_seeks = scorers[1]->seek_targets;
  int calls = 0;
  EXPECT_TRUE(block_wand_union(std::move(scorers), 1.0f, [&](DocId, Score) {
    ++calls;
    return 1.0f;
  }).ok());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(first_seeks->empty());
  EXPECT_EQ(*second_seeks, std::vector<DocId>{END_OF_DOCS});
}

TEST(BlockWand, FindsTheExhaustiveTopK) {
  std::mt19937 rng(111);
  for (int round = 0; round < 60; ++round) {
    const DocId max_doc = 1 + rng() % 5000;
    std::vector<Postings> lists(2 + rng() % 4);
    for (auto& p : lists) p = testing::random_postings(rng, max_doc, std::uniform_real_distribution<double>(0.005, 0.5)(rng));
    const size_t k = 1 + rng() % 20;
    const size_t block_size = 1 + rng() % 130;
    SCOPED_TRACE("round " + std::to_string(round));

    testing::TopK exhaustive(k);
    for (const auto& [doc, h] : testing::holdings_of(lists)) exhaustive.offer(doc, h.sum);

    testing::TopK pruned(k);
    // last starts at 0, which is itself a valid doc, so the flag first lets doc 0 through the
    // ascending check.
    DocId last = 0;
    bool first = true;
    // Starting from minus infinity, any finite score passes at first; from then on the bar is what
    // offer returns, and pruning follows it.
    EXPECT_TRUE(block_wand_union(wand_scorers(lists, block_size), -std::numeric_limits<Score>::infinity(), [&](DocId d, Score s) {
      EXPECT_TRUE(first || d > last) << "docs strictly ascending";
      first = false;
      last = d;
      return pruned.offer(d, s);
    }).ok());
    EXPECT_EQ(pruned.hits(), exhaustive.hits());

    // With a bar that never rises, every doc of the union scoring above it is called back.
    Calls calls;
    EXPECT_TRUE(block_wand_union(wand_scorers(lists, block_size), 0.0f, [&](DocId d, Score s) {
      calls.emplace_back(d, s);
      return 0.0f;
    }).ok());
    Calls want;
    for (const auto& [doc, h] : testing::holdings_of(lists)) want.emplace_back(doc, h.sum);
    // Comparing whole sequences also catches a document called twice or out of order.
    EXPECT_EQ(calls, want);
  }
}

}  // namespace
}  // namespace trovex
