/*
 * Tests member order, the walk, alignment and the score sum with in-memory scorers, whose list
 * lengths or given estimates decide which member leads. intersection_new is set against
 * intersection_of_scorers where they differ: no common document, or a single member. Random lists
 * are then checked against an oracle that counts the holders of each document.
 */
#include "trovex/query/intersection.h"

#include <gtest/gtest.h>

#include "trovex/core/empty_scorer.h"
#include "trovex/query/testing/random_postings.h"
#include "trovex/testing/doc_iterator_contract.h"

namespace trovex {
namespace {

using testing::Postings;
using testing::VectorScorer;

std::vector<std::unique_ptr<Scorer>> uniform_members(const std::vector<std::vector<DocId>>& lists) {
  std::vector<std::unique_ptr<Scorer>> members;
  for (const auto& docs : lists) members.push_back(VectorScorer::uniform(docs));
  return members;
}

TEST(Intersection, OrdersMembersByEstimateStablyAndLeapfrogs) {
  struct Case {
    const char* name;
    std::vector<DocId> third;
    std::vector<DocId> yields;
  };
  for (const Case& c : {Case{"third holds 5 and 9", {2, 5, 9, 12}, {5, 9}}, Case{"third lacks 9", {2, 5, 12}, {5}}}) {
    SCOPED_TRACE(c.name);
    auto members = uniform_members({{1, 5, 9, 12}, {5, 9, 20}, c.third});
    const Scorer* first = members[0].get();
    const Scorer* second = members[1].get();
    const Scorer* third = members[2].get();
    auto it = intersection_new(std::move(members));
    EXPECT_EQ(&it->left(), second);
    // In the second case the third list has three documents, ties with the second and pushes the
    // first out of right, so these two checks hold only for the first case.
    if (c.third.size() == 4) {
      EXPECT_EQ(&it->right(), first) << "equal estimates keep the given order";
      EXPECT_EQ(it->others()[0].get(), third);
    }
    EXPECT_EQ(it->doc(), 5u);
    std::vector<DocId> docs;
    for (DocId d = it->doc(); d != END_OF_DOCS; d = it->advance()) docs.push_back(d);
    EXPECT_EQ(docs, c.yields);
  }
  auto it = intersection_new(uniform_members({{1, 5, 9, 12}, {5, 9, 20}, {2, 5, 9, 12}}));
  // left is {5, 9, 20} and goes to 9 for target 6; both other lists hold 9.
  EXPECT_EQ(it->seek(6), 9u);
}

// The sort puts {3, 4} first. The candidate goes from 3 to 5, which exhausts {3, 4}. One function
// then hands out an EmptyScorer with estimate 0, while the other keeps its members and the
// estimate 2 of the shorter list.
TEST(Intersection, WithoutACommonDocOfScorersIsEmptyWhileNewStandsOnTheEnd) {
  auto of_scorers = intersection_of_scorers(uniform_members({{1, 5, 9}, {3, 4}}));
  EXPECT_NE(dynamic_cast<EmptyScorer*>(of_scorers.get()), nullptr);
  EXPECT_EQ(of_scorers->estimated_len(), 0u);
  auto made = intersection_new(uniform_members({{1, 5, 9}, {3, 4}}));
  EXPECT_EQ(made->doc(), END_OF_DOCS);
  EXPECT_EQ(made->estimated_len(), 2u);

  auto one = uniform_members({{4, 7}});
  const Scorer* only = one[0].get();
  EXPECT_EQ(intersection_of_scorers(std::move(one)).get(), only);
}

TEST(Intersection, ScoresLeftPlusRightThenTheOthers) {
  // Estimates put the 1.0 member first; ((1 + tiny) + tiny) rounds back to 1, 1 + (tiny + tiny) would not.
  const Score tiny = 0x1p-24f;
  std::vector<std::unique_ptr<Scorer>> members;
  // The last argument is the estimate, set apart from the length of the list: 30, 10 and 20 make
  // the 1.0 member left, the third right and this one the only other.
  members.push_back(std::make_unique<VectorScorer>(std::vector<DocId>{3}, std::vector<Score>{tiny}, 30));
  members.push_back(std::make_unique<VectorScorer>(std::vector<DocId>{3}, std::vector<Score>{1.0f}, 10));
  members.push_back(std::make_unique<VectorScorer>(std::vector<DocId>{3}, std::vector<Score>{tiny}, 20));
  auto it = intersection_of_scorers(std::move(members));
  ASSERT_EQ(it->doc(), 3u);
  EXPECT_EQ(it->score(), (1.0f + tiny) + (0.0f + tiny));
  EXPECT_EQ(it->score(), 1.0f);
}

TEST(Intersection, AlignOnCommonDocLeavesEveryMemberOnIt) {
  auto a = VectorScorer::uniform({2, 8, 30, 41});
  auto b = VectorScorer::uniform({8, 9, 41});
  auto c = VectorScorer::uniform({1, 41, 50});
  std::vector<DocIterator*> members{a.get(), b.get(), c.get()};
  // The candidate starts at 8, the highest first document. c jumps from 1 to 41, and the next
  // round brings a and b there.
  EXPECT_EQ(align_on_common_doc(members), 41u);
  EXPECT_EQ(a->doc(), 41u);
  EXPECT_EQ(b->doc(), 41u);
  EXPECT_EQ(c->doc(), 41u);
}

TEST(IntersectionDeathTest, RefusesTooFewMembers) {
  EXPECT_DEATH(intersection_new(uniform_members({{1}})), "assertion failed: num_docsets >= 2");
  EXPECT_DEATH(align_on_common_doc({}), "assertion failed: !docsets.is_empty\\(\\)");
}

TEST(Intersection, MatchesTheSetOracleOnRandomLists) {
  std::mt19937 rng(121);
  for (int round = 0; round < 40; ++round) {
    const DocId max_doc = 1 + rng() % 3000;
    std::vector<Postings> lists(2 + rng() % 4);
    for (auto& p : lists) p = testing::random_postings(rng, max_doc, std::uniform_real_distribution<double>(0.05, 0.9)(rng));
    std::vector<DocId> expected;
    for (const auto& [doc, h] : testing::holdings_of(lists)) {
      if (h.holders == static_cast<int>(lists.size())) expected.push_back(doc);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    testing::expect_doc_iterator_contract(
        [&] {
          // Makes fresh scorers on each call, as an iterator cannot go back. Members are typed
          // VectorScorer here, while the scored walk below goes through Scorer handles.
          std::unique_ptr<DocIterator> it = intersection_new(testing::scorers_of<VectorScorer>(lists));
          return it;
        },
        expected, max_doc);
    auto scored = intersection_of_scorers(testing::scorers_of(lists));
    const auto oracle = testing::holdings_of(lists);
    for (DocId d = scored->doc(); d != END_OF_DOCS; d = scored->advance()) {
      EXPECT_EQ(scored->score(), oracle.at(d).sum);
    }
  }
}

}  // namespace
}  // namespace trovex
