// Boolean queries of real term queries over a fixture index, through the searcher.
#include "trovex/query/boolean_query.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "trovex/query/boolean_weight.h"
#include "trovex/query/query_test_fixture.h"
#include "trovex/query/term_query.h"
#include "trovex/testing/segment_writer.h"

namespace trovex {
namespace {

const Term kGrace = term_from_field_text(Field(0), "grace");
const Term kMercy = term_from_field_text(Field(0), "mercy");

// Keeps each document with a chance of one in one_in. The result is ascending without duplicates,
// which the binary searches in the tests below rely on.
std::vector<uint32_t> random_docs(std::mt19937& rng, uint32_t max_doc, uint32_t one_in) {
  std::vector<uint32_t> docs;
  for (uint32_t d = 0; d < max_doc; ++d) {
    if (rng() % one_in == 0) docs.push_back(d);
  }
  return docs;
}

// Segment 0: "grace" and "mercy" over 3000 docs; segment 1: only "grace", with deletions.
class BooleanQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed seed makes every run index the same documents. The lists are drawn in turn from
    // one generator, so reordering the draws changes them.
    std::mt19937 rng(26);
    grace_ = random_docs(rng, 3000, 3);
    mercy_ = random_docs(rng, 3000, 5);
    fixture_.schema_json("[" + testing::text_field_json("body") + "]");
    testing::WholeSegment both("000000000000000000000000000000c0", 3000);
    both.add_term(0, "grace", grace_).add_term(0, "mercy", mercy_);
    // The fillers are drawn after "grace" and "mercy", so altering them leaves those two lists
    // unchanged. No test queries them.
    for (int filler = 0; filler < 4; ++filler) both.add_term(0, "filler" + std::to_string(filler), random_docs(rng, 3000, 2));
    fixture_.add_segment(both.build());
    // This segment lacks "mercy", and deleting document 2 leaves 1 and 3 of "grace" alive.
    fixture_.add_segment(
        testing::WholeSegment("000000000000000000000000000000c1", 50).add_term(0, "grace", {1, 2, 3}).delete_docs({2}, 4).build());
    fixture_.write();
    auto searcher = testing::open_fixture_searcher(fixture_);
    ASSERT_TRUE(searcher.ok()) << searcher.error().debug();
    searcher_.emplace(std::move(searcher).value());
  }

  // Two Should clauses give a minimum of 1, so either term is enough. Both read frequencies, which
  // lets a segment holding both terms keep them as a term scorer list.
  static BooleanQuery grace_or_mercy() {
    std::vector<BooleanClause> clauses;
    clauses.emplace_back(ClauseKind::Should, std::make_unique<TermQuery>(kGrace, RecordLevel::WithFreqs));
    clauses.emplace_back(ClauseKind::Should, std::make_unique<TermQuery>(kMercy, RecordLevel::WithFreqs));
    return BooleanQuery(std::move(clauses));
  }
  std::unique_ptr<Weight> scored(const Query& q) const { return q.weight(ScoringMode::enabled(*searcher_)).value(); }

  std::vector<uint32_t> grace_;
  std::vector<uint32_t> mercy_;
  testing::IndexFixture fixture_;
  // Optional because it can be opened only once SetUp has written the index. Declared after the
  // fixture, it is destroyed before it.
  std::optional<Searcher> searcher_;
};

TEST_F(BooleanQueries, UnionOfTermsScoresTheSumOfTheTermScores) {
  const BooleanQuery query = grace_or_mercy();
  const auto w = scored(query);
  const auto grace = scored(TermQuery(kGrace, RecordLevel::WithFreqs));
  const auto mercy = scored(TermQuery(kMercy, RecordLevel::WithFreqs));
  std::map<DocId, Score> want;
  ASSERT_TRUE(grace->for_each(searcher_->segment_reader(0), [&](DocId d, Score s) { want[d] = s; }).ok());
  // A document without "grace" starts from the 0 that the map inserts, so it ends with the "mercy"
  // score alone. Two float addends give the same sum in either order, which allows the exact
  // comparison below.
  ASSERT_TRUE(mercy->for_each(searcher_->segment_reader(0), [&](DocId d, Score s) { want[d] = want[d] + s; }).ok());

  std::map<DocId, Score> got;
  ASSERT_TRUE(w->for_each(searcher_->segment_reader(0), [&](DocId d, Score s) { got[d] = s; }).ok());
  EXPECT_EQ(got, want);

  // Block-max WAND with a bar that never rises calls back the same documents and scores.
  std::map<DocId, Score> above;
  ASSERT_TRUE(w->for_each_above_threshold(0.0f, searcher_->segment_reader(0), [&](DocId d, Score s) {
                 above[d] = s;
                 return 0.0f;
               }).ok());
  EXPECT_EQ(above, want);

  // Alive docs over both segments: the union of segment 0 and grace's 1 and 3 of segment 1.
  EXPECT_EQ(query.count(*searcher_).value(), want.size() + 2);
  auto top = searcher_search_top_and_count(*searcher_, query, TopScoreCollector(10));
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->count, want.size() + 2);
  EXPECT_EQ(top->hits.size(), 10u);
}

TEST_F(BooleanQueries, ASegmentWithoutOneTermFallsBackToTheBufferedUnion) {
  // build() belongs to BooleanWeight and not to the Weight interface, hence the cast.
  const auto* w = dynamic_cast<const BooleanWeight<SumAccumulator>*>(scored(grace_or_mercy()).release());
  ASSERT_NE(w, nullptr);
  const std::unique_ptr<const BooleanWeight<SumAccumulator>> owned(w);
  EXPECT_TRUE(w->build(searcher_->segment_reader(0), 1.0f, make_sum_accumulator)->is_term_scorer_list());
  // Both clauses still yield a scorer here, but the one for the absent "mercy" is no
  // frequency-reading term scorer. The union is therefore buffered, and the threshold loop below
  // steps through it document by document instead of using WAND.
  EXPECT_FALSE(w->build(searcher_->segment_reader(1), 1.0f, make_sum_accumulator)->is_term_scorer_list());
  std::vector<DocId> above;
  ASSERT_TRUE(w->for_each_above_threshold(0.0f, searcher_->segment_reader(1), [&](DocId d, Score) {
                 above.push_back(d);
                 return 0.0f;
               }).ok());
  EXPECT_EQ(above, (std::vector<DocId>{1, 2, 3})) << "deleted docs are the collector's to filter";
}

TEST_F(BooleanQueries, ExplainsEachMatchingTerm) {
  const BooleanQuery query = grace_or_mercy();
  // Looks for the first document holding both terms; END_OF_DOCS remains if there is none, and the
  // assertion after the loop catches that.
  DocId both = END_OF_DOCS;
  for (uint32_t d : grace_) {
    if (std::binary_search(mercy_.begin(), mercy_.end(), d)) {
      both = d;
      break;
    }
  }
  ASSERT_NE(both, END_OF_DOCS);
  auto e = query.explain(*searcher_, DocLocator{0, both});
  ASSERT_TRUE(e.ok()) << e.error().debug();
  EXPECT_EQ(e->description, "BooleanClause. sum of ...");
  ASSERT_EQ(e->details.size(), 2u);
  // The total comes from the combined scorer and the details from each clause's own explain, so
  // this ties the two paths together.
  EXPECT_EQ(e->value, e->details[0].value + e->details[1].value);
  EXPECT_EQ(e->details[0].description, "TermQuery, product of...");

  DocId neither = 0;
  while (std::binary_search(grace_.begin(), grace_.end(), neither) || std::binary_search(mercy_.begin(), mercy_.end(), neither)) ++neither;
  // The scorer's seek lands on a later document or the end, so explain answers an error and not a
  // score of zero.
  auto missing = query.explain(*searcher_, DocLocator{0, neither});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(),
            "An invalid argument was passed: 'Document #(" + std::to_string(neither) + ") does not match'");
}

}  // namespace
}  // namespace trovex
