// The combining scorers' term-scorer instances against their general instances over the same
// postings: the same documents and bit-identical scores.
#include <gtest/gtest.h>

#include "trovex/query/buffered_union.h"
#include "trovex/query/intersection.h"
#include "trovex/query/testing/random_postings.h"
#include "trovex/query/testing/zipf_terms.h"

namespace trovex {
namespace {

// Built on first use and then shared, so the scorers compared in a test read the same postings.
const testing::ZipfTerms& field() {
  static const testing::ZipfTerms terms(4, 20000, 0.5, 77);
  return terms;
}

// Member sets the static type the combining scorer sees: TermQueryScorer for the direct union,
// Scorer to hide the same term scorers behind their base. Each call makes new scorers, because a
// walk uses them up.
template <typename Member>
std::vector<std::unique_ptr<Member>> term_scorers(const std::vector<uint32_t>& terms) {
  std::vector<std::unique_ptr<Member>> scorers;
  for (uint32_t t : terms) scorers.push_back(field().scorer(t));
  return scorers;
}

TEST(TermInstances, UnionOverTermScorersMatchesTheGeneralUnion) {
  for (const std::vector<uint32_t>& terms : {std::vector<uint32_t>{0, 1}, {3, 2, 1, 0}}) {
    BufferedUnion<TermQueryScorer, SumAccumulator> direct(term_scorers<TermQueryScorer>(terms), make_sum_accumulator);
    BufferedUnion<Scorer, SumAccumulator> general(term_scorers<Scorer>(terms), make_sum_accumulator);
    const auto want = testing::walk(general);
    // A floor on the matches keeps two nearly empty walks from passing as equal.
    ASSERT_GT(want.size(), 5000u);
    EXPECT_EQ(testing::walk(direct), want);
  }
}

TEST(TermInstances, IntersectionOfTermScorersOnlyMatchesTheGeneralIntersection) {
  for (const std::vector<uint32_t>& terms : {std::vector<uint32_t>{0, 1}, {0, 1, 2}, {3, 2, 1, 0}}) {
    auto direct = intersection_of_scorers(term_scorers<Scorer>(terms));
    using AllTerms = Intersection<TermQueryScorer, TermQueryScorer>;
    // Without this check the comparison below could pass with a general instance on both sides.
    ASSERT_NE(dynamic_cast<AllTerms*>(direct.get()), nullptr);
    auto general = intersection_new(term_scorers<Scorer>(terms));
    const auto want = testing::walk(*general);
    ASSERT_GT(want.size(), 10u);
    EXPECT_EQ(testing::walk(*direct), want);
  }
}

TEST(TermInstances, IntersectionPicksTheTermInstanceOnlyWhenBothLeadersAreTermScorers) {
  // A third member standing for a phrase scorer: the cheapest one makes the general instance, the
  // dearest one leaves the two term scorers in front.
  std::vector<DocId> every_other;
  std::vector<DocId> few;
  // Even documents here and multiples of five below: together they let through only multiples of
  // ten, such as 20 but not 12 or 15.
  for (DocId d = 0; d < field().max_doc(); d += 2) every_other.push_back(d);
  for (DocId d = 0; d < field().max_doc(); d += 5) few.push_back(d);
  struct Case {
    const std::vector<DocId>* third;
    bool term_instance;
  };
  std::vector<std::vector<std::pair<DocId, Score>>> results;
  for (const Case& c : {Case{&few, false}, Case{&every_other, true}}) {
    // Same docs in both cases: intersect with both lists, swapping which one is the phrase stand-in.
    const std::vector<DocId>& other = c.third == &few ? every_other : few;
    std::vector<std::unique_ptr<Scorer>> members = term_scorers<Scorer>({0, 1});
    // Cost 1 puts this member ahead of both term scorers, and 1000000 is meant to put it behind
    // them. Its score of 0.5 is the same in both cases.
    members.push_back(std::make_unique<testing::VectorScorer>(*c.third, std::vector<Score>(c.third->size(), 0.5f),
                                                              c.term_instance ? 1000000u : 1u));
    // The other list has the highest cost and scores 0.0, so it filters documents without adding
    // to the sum.
    members.push_back(testing::VectorScorer::uniform(other, 0.0f, 2000000u));
    auto it = intersection_of_scorers(std::move(members));
    // The second slot stays Scorer because the members behind the two leaders are not all term
    // scorers.
    const bool is_term_instance = dynamic_cast<Intersection<TermQueryScorer, Scorer>*>(it.get()) != nullptr;
    EXPECT_EQ(is_term_instance, c.term_instance);
    results.push_back(testing::walk(*it));
    ASSERT_FALSE(results.back().empty());
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  for (size_t i = 0; i < results[0].size(); ++i) {
    EXPECT_EQ(results[0][i].first, results[1][i].first);
    // Float addition depends on order, so the last bits may differ and exact equality would be too
    // strict.
    EXPECT_NEAR(results[0][i].second, results[1][i].second, 1e-5f) << "members added in another order";
  }
}

}  // namespace
}  // namespace trovex
