/*
 * Checks the match-all, boosted and empty queries against a small two-segment index, then the
 * debug text and term visiting of queries without any index. The fixture writes the index and
 * opens a searcher before each of its tests; weight_of() turns a query into a weight with scoring
 * on or off, and scored() collects what for_each() delivers. The single deleted document separates
 * the counts, which leave it out, from explanations and batches, which still include it.
 */
#include "trovex/query/all_query.h"

#include <gtest/gtest.h>

#include <vector>

#include "trovex/query/boosted_query.h"
#include "trovex/query/query_test_fixture.h"
#include "trovex/query/term_query.h"
#include "trovex/reader/empty_query.h"
#include "trovex/testing/segment_writer.h"

namespace trovex {
namespace {

// Segment 0: 3 documents; segment 1: 64 documents, document 5 deleted.
class AllAndBoosted : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.schema_json("[" + testing::text_field_json("body") + "]");
    // Without deletions here, and with one in the next segment, both branches of
    // AllQueryWeight::count() are reached.
    fixture_.add_segment(testing::WholeSegment("000000000000000000000000000000a0", 3).add_term(0, "a", {0, 2}).build());
    fixture_.add_segment(
        testing::WholeSegment("000000000000000000000000000000a1", 64).add_term(0, "a", {1}).delete_docs({5}, 3).build());
    fixture_.write();
    auto searcher = testing::open_fixture_searcher(fixture_);
    ASSERT_TRUE(searcher.ok()) << searcher.error().debug();
    searcher_.emplace(std::move(searcher).value());
  }
  const SegmentReader& segment(uint32_t ordinal) const { return searcher_->segment_reader(ordinal); }
  // Uses EXPECT_TRUE because gtest's ASSERT macros return without a value and so cannot be used in
  // a function that returns one.
  std::unique_ptr<Weight> weight_of(const Query& query, bool scoring) const {
    auto weight = query.weight(scoring ? ScoringMode::enabled(*searcher_)
                                       : ScoringMode::disabled(searcher_->schema(), &*searcher_));
    EXPECT_TRUE(weight.ok());
    return std::move(weight).value();
  }

  testing::IndexFixture fixture_;
  // Optional because a searcher can only be opened once SetUp() has written the index.
  std::optional<Searcher> searcher_;
};

std::vector<std::pair<DocId, Score>> scored(const Weight& weight, const SegmentReader& reader) {
  std::vector<std::pair<DocId, Score>> out;
  EXPECT_TRUE(weight.for_each(reader, [&](DocId d, Score s) { out.emplace_back(d, s); }).ok());
  return out;
}

TEST_F(AllAndBoosted, AllQueryMatchesEveryDocumentWithScoreOne) {
  const AllQuery query;
  const auto weight = weight_of(query, true);
  EXPECT_EQ(weight->count(segment(0)).value(), 3u);
  EXPECT_EQ(weight->count(segment(1)).value(), 63u) << "deleted documents are not counted";
  // The query's count adds up the segments: 3 + 63 = 66.
  EXPECT_EQ(query.count(*searcher_).value(), 66u);
  EXPECT_EQ(scored(*weight, segment(0)), (std::vector<std::pair<DocId, Score>>{{0, 1.0f}, {1, 1.0f}, {2, 1.0f}}));
  auto boosted = weight->scorer(segment(0), 2.5f);
  ASSERT_TRUE(boosted.ok());
  // The boost given to scorer() is itself the score, unlike in for_each() above, which takes no
  // boost and delivers 1.0.
  for (DocId d = (*boosted)->doc(); d != END_OF_DOCS; d = (*boosted)->advance()) EXPECT_EQ((*boosted)->score(), 2.5f);
}

TEST_F(AllAndBoosted, AllQueryExplainsEveryDocumentBelowMaxDoc) {
  const auto weight = weight_of(AllQuery(), true);
  // Document 5 is the deleted one: explain() compares only with max_doc, so it still gets a value.
  auto deleted = weight->explain(segment(1), 5);
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(explanation_tree_text(*deleted), "AllQuery: 1\n");
  // Segment 0 holds documents 0 to 2, which makes 3 the first number that must be refused.
  auto past_end = weight->explain(segment(0), 3);
  ASSERT_FALSE(past_end.ok());
  EXPECT_EQ(past_end.error().display(), "An invalid argument was passed: 'Document #(3) does not match'");
}

TEST_F(AllAndBoosted, AllQueryBatchesAndThresholds) {
  const auto weight = weight_of(AllQuery(), false);
  std::vector<size_t> sizes;
  ASSERT_TRUE(weight->for_each_unscored(segment(1), [&](std::span<const DocId> b) { sizes.push_back(b.size()); }).ok());
  // All 64 numbers arrive in one batch, the deleted document included, and an empty batch follows.
  EXPECT_EQ(sizes, (std::vector<size_t>{64, 0}));

  size_t calls = 0;
  ASSERT_TRUE(weight->for_each_above_threshold(1.0f, segment(1), [&](DocId, Score) { return ++calls, 1.0f; }).ok());
  EXPECT_EQ(calls, 0u) << "1.0 does not beat a threshold of 1.0";
  std::vector<DocId> called;
  ASSERT_TRUE(weight
                  ->for_each_above_threshold(0.5f, segment(1),
                                             [&](DocId d, Score) {
                                               called.push_back(d);
                                               // Answering 0.5 keeps the threshold beatable; the
                                               // 1.0 answered for document 2 stops the calls, so
                                               // document 3 and later ones are not seen.
                                               return d == 2 ? 1.0f : 0.5f;
                                             })
                  .ok());
  EXPECT_EQ(called, (std::vector<DocId>{0, 1, 2}));
}

TEST_F(AllAndBoosted, BoostedQueryScalesScoresAndExplains) {
  const BoostedQuery query(std::make_unique<AllQuery>(), 2.0f);
  const auto weight = weight_of(query, true);
  // Each inner score of 1.0 is multiplied by the boost of 2.0.
  EXPECT_EQ(scored(*weight, segment(0)), (std::vector<std::pair<DocId, Score>>{{0, 2.0f}, {1, 2.0f}, {2, 2.0f}}));
  auto explanation = weight->explain(segment(0), 1);
  ASSERT_TRUE(explanation.ok());
  // The boosted value 2 stands at the root, and the inner query's unboosted 1 is its indented
  // child.
  EXPECT_EQ(explanation_tree_text(*explanation), "Boost x2 of ...: 2\n  AllQuery: 1\n");

  // The inner query's error comes through the boost with its text unchanged.
  auto failed = weight->explain(segment(0), 3);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "An invalid argument was passed: 'Document #(3) does not match'");

  const auto unscored = weight_of(query, false);
  EXPECT_NE(dynamic_cast<const AllQueryWeight*>(unscored.get()), nullptr) << "scoring disabled unwraps the boost";
  // A boost changes scores, not matches, so the count equals that of the plain AllQuery.
  EXPECT_EQ(query.count(*searcher_).value(), 66u);
}

TEST_F(AllAndBoosted, EmptyQueryCountsNothingAndExplainsNothing) {
  const EmptyQuery query;
  EXPECT_EQ(query.count(*searcher_).value(), 0u);
  // The document exists in the index, so the refusal comes from the query matching nothing rather
  // than from a number out of range.
  auto explanation = query.explain(*searcher_, DocLocator{0, 1});
  ASSERT_FALSE(explanation.ok());
  EXPECT_EQ(explanation.error().display(), "An invalid argument was passed: 'Document #(1) does not match'");
}

TEST(QueryDebug, PrintsTheQueryTree) {
  const Term grace = term_from_field_text(Field(0), "grace");
  struct Case {
    std::unique_ptr<Query> query;
    const char* debug;
  };
  // The cases hold move-only query pointers, so they are pushed one by one; an initializer list
  // would have to copy them.
  std::vector<Case> cases;
  cases.push_back({std::make_unique<AllQuery>(), "AllQuery"});
  cases.push_back({std::make_unique<EmptyQuery>(), "EmptyQuery"});
  cases.push_back({std::make_unique<TermQuery>(grace, RecordLevel::WithFreqs), "TermQuery(Term(field=0, type=Str, \"grace\"))"});
  cases.push_back({std::make_unique<BoostedQuery>(std::make_unique<AllQuery>(), 2.0f), "Boost(query=AllQuery, boost=2)"});
  // 0.1 has no exact float form, so this case catches a boost printed with the extra digits that
  // widening it to double would show.
  cases.push_back({std::make_unique<BoostedQuery>(std::make_unique<AllQuery>(), 0.1f), "Boost(query=AllQuery, boost=0.1)"});
  cases.push_back({std::make_unique<BoostedQuery>(std::make_unique<TermQuery>(grace, RecordLevel::Basic), 1.25f),
                   "Boost(query=TermQuery(Term(field=0, type=Str, \"grace\")), boost=1.25)"});
  for (const Case& c : cases) {
    EXPECT_EQ(c.query->debug(), c.debug);
    EXPECT_EQ(c.query->clone_boxed()->debug(), c.debug) << "a clone prints the same";
  }
}

TEST(QueryVisitTerms, BoostedQueryVisitsItsInnerTerm) {
  const Term grace = term_from_field_text(Field(0), "grace");
  const BoostedQuery query(std::make_unique<TermQuery>(grace, RecordLevel::WithFreqs), 3.0f);
  std::vector<std::pair<Term, bool>> visited;
  query.visit_terms([&](const Term& term, bool needs_positions) { visited.emplace_back(term, needs_positions); });
  // The false means that a term query recorded with frequencies does not ask for positions.
  EXPECT_EQ(visited, (std::vector<std::pair<Term, bool>>{{grace, false}}));
  size_t none = 0;
  // A query without terms must not call the visitor at all.
  AllQuery().visit_terms([&](const Term&, bool) { ++none; });
  EXPECT_EQ(none, 0u);
}

}  // namespace
}  // namespace trovex
