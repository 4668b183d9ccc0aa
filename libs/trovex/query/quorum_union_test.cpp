/*
 * Checks QuorumUnion against hand-computed cases and against a plain set count over random lists.
 * Most tests build the union from Postings through quorum_of, then step it with advance() or
 * seek() and compare documents and scores; others keep raw pointers to the members to see whether
 * the union moved them or handed one back. Scores are compared exactly, so the order in which
 * members are added matters as well as the set of members.
 */
#include "trovex/query/quorum_union.h"

#include <gtest/gtest.h>

#include "trovex/query/testing/random_postings.h"
#include "trovex/testing/doc_iterator_contract.h"

namespace trovex {
namespace {

using testing::Postings;
using testing::VectorScorer;

template <typename Accumulator>
std::unique_ptr<Scorer> quorum_of(const std::vector<Postings>& lists, uint64_t minimum) {
  // The unary plus turns the lambda into a function pointer, from which quorum_union_new can
  // deduce the Accumulator; a bare lambda would not match AccumulatorFactory.
  return quorum_union_new(testing::scorers_of(lists), minimum, +[] { return Accumulator{}; });
}

// Docs 1 to 4 have one, two, three and one holders. With a minimum of 2 that leaves doc 2 at 2 +
// 0.5 = 2.5 and doc 3 at 4 + 0.25 + 0.125 = 4.375, sums a float holds exactly in whatever order
// they are added.
const std::vector<Postings> kThreeMembers{
    {{1, 2, 3}, {1.0f, 2.0f, 4.0f}}, {{2, 3}, {0.5f, 0.25f}}, {{3, 4}, {0.125f, 8.0f}}};

TEST(QuorumUnion, YieldsDocsHeldByEnoughMembers) {
  auto two = quorum_of<SumAccumulator>(kThreeMembers, 2);
  EXPECT_EQ(testing::walk(*two), (std::vector<std::pair<DocId, Score>>{{2, 2.5f}, {3, 4.375f}}));
  auto unscored = quorum_of<NoScoreAccumulator>(kThreeMembers, 2);
  EXPECT_EQ(testing::walk(*unscored), (std::vector<std::pair<DocId, Score>>{{2, 1.0f}, {3, 1.0f}}));

  struct Case {
    const char* name;
    std::vector<Postings> lists;
  };
  // 3 is handed out when member three's next doc, 4, comes out; or, when every member runs out
  // right after 3, once the heap is empty.
  for (const Case& c : {Case{"next doc comes out", kThreeMembers},
                        Case{"members run out", {{{1, 2, 3}, {1, 1, 1}}, {{2, 3}, {1, 1}}, {{3}, {1}}}}}) {
    SCOPED_TRACE(c.name);
    auto all_three = quorum_of<SumAccumulator>(c.lists, 3);
    EXPECT_EQ(all_three->doc(), 3u);
    EXPECT_EQ(all_three->advance(), END_OF_DOCS);
  }
}

TEST(QuorumUnion, WithFewerMembersThanTheMinimumNeverMoves) {
  std::vector<std::unique_ptr<Scorer>> members;
  std::vector<VectorScorer*> seen;
  for (int i = 0; i < 4; ++i) {
    auto m = VectorScorer::uniform({1, 2});
    // The union takes ownership below, so these raw pointers are valid only while q lives.
    seen.push_back(m.get());
    members.push_back(std::move(m));
  }
  auto q = quorum_union_new(std::move(members), 5, make_sum_accumulator);
  EXPECT_EQ(q->doc(), END_OF_DOCS);
  for (VectorScorer* m : seen) EXPECT_EQ(m->doc(), 1u);
}

TEST(QuorumUnion, SeeksCountsAndEstimates) {
  auto q = quorum_of<SumAccumulator>(kThreeMembers, 2);
  EXPECT_EQ(q->seek(2), 2u);
  EXPECT_EQ(q->seek(3), 3u);
  EXPECT_EQ(quorum_of<SumAccumulator>(kThreeMembers, 2)->count_all(), 2u);

  // An exhausted member counts for nothing; it leaves the estimate when it comes out of the heap.
  std::vector<std::unique_ptr<Scorer>> members;
  members.push_back(VectorScorer::uniform({}, 1.0f, 900));
  members.push_back(VectorScorer::uniform({4, 6}, 1.0f, 20));
  members.push_back(VectorScorer::uniform({4, 6, 8}, 1.0f, 30));
  auto with_empty = quorum_union_new(std::move(members), 2, make_sum_accumulator);
  EXPECT_EQ(with_empty->doc(), 4u);
  // The empty member sits at END_OF_DOCS, behind every real document, so it is still in the heap
  // when doc 4 is handed out.
  EXPECT_EQ(with_empty->estimated_len(), 900u);
  EXPECT_EQ(with_empty->advance(), 6u);
  EXPECT_EQ(with_empty->advance(), END_OF_DOCS);
  // The last advance() finds only one holder for doc 8, then pops and drops all three exhausted
  // members.
  EXPECT_EQ(with_empty->estimated_len(), 0u);

  auto one = testing::scorers_of(kThreeMembers);
  one.resize(1);
  const Scorer* only = one[0].get();
  EXPECT_EQ(quorum_union_new(std::move(one), 2, make_sum_accumulator).get(), only);
}

TEST(QuorumUnion, ScoresInHeapOrder) {
  // Four members on doc 0 come out of the heap as a, c, d, b (the sinking hole takes the right
  // child on ties), so b's large score is added last and the tiny ones survive.
  const Score tiny = 0x1p-24f;
  // 2^-24 is half a float step above 1, so adding it to 1.0f alone rounds back to 1. Three of them
  // summed first are large enough to change the result.
  const std::vector<Postings> lists{{{0}, {tiny}}, {{0}, {1.0f}}, {{0}, {tiny}}, {{0}, {tiny}}};
  auto q = quorum_of<SumAccumulator>(lists, 2);
  ASSERT_EQ(q->doc(), 0u);
  EXPECT_EQ(q->score(), 1.0f + (tiny + (tiny + (tiny + 0.0f))));
  EXPECT_NE(q->score(), ((tiny + 1.0f) + tiny) + tiny);
}

TEST(QuorumUnion, MatchesTheSetOracleOnRandomLists) {
  std::mt19937 rng(122);
  for (int round = 0; round < 40; ++round) {
    const DocId max_doc = 1 + rng() % 3000;
    std::vector<Postings> lists(3 + rng() % 4);
    for (auto& p : lists) p = testing::random_postings(rng, max_doc, std::uniform_real_distribution<double>(0.02, 0.6)(rng));
    // At least three lists keep the modulus above zero; the minimum runs from 2 to one less than
    // the number of lists.
    const uint64_t minimum = 2 + rng() % (lists.size() - 2);
    const auto oracle = testing::holdings_of(lists);
    std::vector<DocId> expected;
    for (const auto& [doc, h] : oracle) {
      if (static_cast<uint64_t>(h.holders) >= minimum) expected.push_back(doc);
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", minimum " + std::to_string(minimum));
    testing::expect_doc_iterator_contract([&] { return quorum_of<SumAccumulator>(lists, minimum); }, expected, max_doc);
    auto q = quorum_of<SumAccumulator>(lists, minimum);
    for (DocId d = q->doc(); d != END_OF_DOCS; d = q->advance()) EXPECT_EQ(q->score(), oracle.at(d).sum);
  }
}

}  // namespace
}  // namespace trovex
