/*
 * Checks single-term queries through counting, scoring, pruned top-k, explanation and the
 * searcher's term lookups. Most tests share a fixture of three segments whose sizes and postings
 * are fixed, so the expected numbers can be worked out by hand. Where the term weight overrides a
 * loop of its base class, a test runs both on the same segment and requires identical documents
 * and scores. Deleted documents get special attention: they still count in the statistics and
 * still come out of the scoring loops, while counts and top-k lists leave them out.
 */
#include "trovex/query/term_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "trovex/query/boosted_query.h"
#include "trovex/query/query_test_fixture.h"
#include "trovex/testing/segment_writer.h"

namespace trovex {
namespace {

const Term kGrace = term_from_field_text(Field(0), "grace");

// Field 0 "body" is indexed; field 1 "code" is stored only.
std::string two_field_schema() {
  // The stored-only second field gives the tests a term whose field exists in the schema but has
  // no postings to query.
  return "[" + testing::text_field_json("body") +
         R"(,{"name":"code","type":"text","options":{"stored":true,"fast":false}}])";
}

// "grace" in 300 of 400 documents, whose lengths vary with up to eight filler words each.
testing::WholeSegment three_hundred(const std::string& id) {
  testing::WholeSegment segment(id, 400);
  std::vector<uint32_t> grace;
  for (uint32_t doc = 0; doc < 400; ++doc) {
    // Leaves out 3, 7, 11 and so on up to 399, one document in four, which gives the 300 matches;
    // the explain test relies on those ids being absent.
    if (doc % 4 != 3) grace.push_back(doc);
  }
  segment.add_term(0, "grace", grace);
  // A fixed seed makes every run, and both segments built from this function, get the same
  // fillers. The fillers vary the field length, from 1 to 9 tokens where "grace" occurs, and with
  // it the scores, as every frequency is 1. With equal lengths all scores would tie and the
  // pruning test would prove little.
  std::mt19937 rng(17);
  for (int filler = 0; filler < 8; ++filler) {
    std::vector<uint32_t> docs;
    for (uint32_t doc = 0; doc < 400; ++doc) {
      if (rng() % 3 == 0) docs.push_back(doc);
    }
    segment.add_term(0, "filler" + std::to_string(filler), docs);
  }
  return segment;
}

// Segment 0: the 300 documents; segment 1: the same with three of them deleted; segment 2: no
// "grace" at all.
class TermQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.schema_json(two_field_schema());
    fixture_.add_segment(three_hundred("000000000000000000000000000000b0").build());
    fixture_.add_segment(three_hundred("000000000000000000000000000000b1").delete_docs(kDeleted, 9).build());
    // Ten more documents without the term: they raise the total document count but not the term's
    // document frequency.
    fixture_.add_segment(testing::WholeSegment("000000000000000000000000000000b2", 10).add_term(0, "other", {1}).build());
    fixture_.write();
    auto searcher = testing::open_fixture_searcher(fixture_);
    // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
    // searcher_ without checking it.
    ASSERT_TRUE(searcher.ok()) << searcher.error().debug();
    searcher_.emplace(std::move(searcher).value());
  }
  const SegmentReader& segment(uint32_t ordinal) const { return searcher_->segment_reader(ordinal); }
  std::unique_ptr<TermQueryWeight> weight(bool scoring, const Term& term = kGrace) const {
    // Both modes ask for frequencies, so any lower level in the result comes from the scoring
    // mode. The disabled mode is handed the searcher as well.
    auto w = TermQuery(term, RecordLevel::WithFreqs)
                 .term_weight(scoring ? ScoringMode::enabled(*searcher_)
                                      : ScoringMode::disabled(searcher_->schema(), &*searcher_));
    // EXPECT rather than ASSERT, since the fatal form returns without a value and does not compile
    // in a function that returns one.
    EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error().debug());
    return std::move(w).value();
  }

  // All three hold "grace" (their remainders by 4 are 0, 1 and 2), so each deletion takes one
  // match away: 300 - 3 = 297.
  const std::vector<uint32_t> kDeleted{0, 201, 398};
  testing::IndexFixture fixture_;
  std::optional<Searcher> searcher_;
};

// The first segment has no deletions and the second has three, so the two ways of counting are
// both taken. The searcher-wide count is the sum over segments: 300 + 297 + 0 = 597.
TEST_F(TermQueries, CountsFromTheDictionaryOrTheAliveSet) {
  const auto w = weight(false);
  EXPECT_EQ(w->count(segment(0)).value(), 300u);
  EXPECT_EQ(w->count(segment(1)).value(), 297u);
  EXPECT_EQ(w->count(segment(2)).value(), 0u);
  EXPECT_EQ(TermQuery(kGrace, RecordLevel::WithFreqs).count(*searcher_).value(), 597u);
}

// The defaulted equality compares scores exactly, without a tolerance, so two loops that round
// differently count as different.
struct ScoredHit {
  Score score;
  DocId doc;
  friend bool operator==(const ScoredHit&, const ScoredHit&) = default;
};

// The collector's way: deleted documents skipped, the threshold the k-th best once k are held.
std::vector<ScoredHit> top_k(size_t k, const SegmentReader& reader,
                       const std::function<Status(const ThresholdCallback&)>& run) {
  std::vector<ScoredHit> hits;
  Score threshold = 0.0f;
  const Status status = run([&](DocId doc, Score score) {
    // A deleted document leaves the threshold as it was. If it raised the threshold, living
    // documents with lower scores could be pruned in favour of one that is never returned.
    if (reader.alive_bitset() && !reader.alive_bitset()->is_alive(doc)) return threshold;
    hits.push_back({score, doc});
    // Equal scores are ordered by the smaller document id. That agrees with a loop that visits ids
    // in ascending order and reports only scores strictly above the threshold: a later tie with
    // the k-th hit never displaces it.
    std::sort(hits.begin(), hits.end(),
              [](const ScoredHit& a, const ScoredHit& b) { return a.score != b.score ? a.score > b.score : a.doc < b.doc; });
    if (hits.size() > k) hits.pop_back();
    // Until k hits are held the threshold stays at 0 and every positive score gets in. With k =
    // 500 it never rises, as a segment has at most 300 matches, so that case compares the complete
    // lists.
    if (hits.size() == k) threshold = hits.back().score;
    return threshold;
  });
  EXPECT_TRUE(status.ok());
  return hits;
}

// The 300 postings make two full blocks of 128 and a tail of 44, so both the bound from a skip
// entry and the bound of the tail take part. A bound that is too low would skip a block holding a
// true hit and show up as a difference here.
TEST_F(TermQueries, PruningEqualsTheExhaustiveScan) {
  const auto w = weight(true);
  for (uint32_t ordinal : {0u, 1u, 2u}) {
    for (size_t k : {1u, 10u, 50u, 500u}) {
      SCOPED_TRACE(::testing::Message() << "segment " << ordinal << ", top " << k);
      const SegmentReader& reader = segment(ordinal);
      const auto pruned = top_k(k, reader, [&](const ThresholdCallback& cb) {
        return w->for_each_above_threshold(0.0f, reader, cb);
      });
      const auto scanned = top_k(k, reader, [&](const ThresholdCallback& cb) {
        // The qualified name switches virtual dispatch off, so the base class's loop runs instead
        // of the override called above.
        return w->Weight::for_each_above_threshold(0.0f, reader, cb);
      });
      EXPECT_EQ(pruned, scanned);
      // Equal lists alone would not show this, because both runs go through the same filter in
      // top_k.
      if (ordinal == 1) {
        for (const ScoredHit& hit : pruned) EXPECT_TRUE(std::find(kDeleted.begin(), kDeleted.end(), hit.doc) == kDeleted.end());
      }
    }
  }
}

TEST_F(TermQueries, ForEachScoresMatchTheScorer) {
  const auto w = weight(true);
  std::vector<std::pair<DocId, Score>> inline_scores;
  ASSERT_TRUE(w->for_each(segment(1), [&](DocId d, Score s) { inline_scores.emplace_back(d, s); }).ok());
  std::vector<std::pair<DocId, Score>> scorer_scores;
  // Called by qualified name to get the base class's loop; the scores must match the override's
  // exactly, document by document.
  ASSERT_TRUE(w->Weight::for_each(segment(1), [&](DocId d, Score s) { scorer_scores.emplace_back(d, s); }).ok());
  EXPECT_EQ(inline_scores.size(), 300u) << "for_each leaves deleted documents to the caller";
  EXPECT_EQ(inline_scores, scorer_scores);
}

TEST_F(TermQueries, ModelCountsEverySegmentAndBoostScalesScores) {
  const auto w = weight(true);
  // Deleted documents count in both N and n.
  const ScoreExplanation& idf = w->model().idf_explanation();
  ASSERT_EQ(idf.details.size(), 2u);
  // The first detail is n = 300 + 300 + 0, the second N = 400 + 400 + 10.
  EXPECT_EQ(idf.details[0].value, 600.0f);
  EXPECT_EQ(idf.details[1].value, 810.0f);

  const BoostedQuery boosted(std::make_unique<TermQuery>(kGrace, RecordLevel::WithFreqs), 2.0f);
  auto boosted_weight = boosted.weight(ScoringMode::enabled(*searcher_));
  ASSERT_TRUE(boosted_weight.ok());
  std::vector<std::pair<DocId, Score>> plain, doubled;
  // Doubling a float changes only its exponent, so scaling the finished score and scaling the
  // model beforehand round alike and can be compared exactly. A boost such as 3 could differ in
  // the last bit.
  ASSERT_TRUE(w->for_each(segment(0), [&](DocId d, Score s) { plain.emplace_back(d, s * 2.0f); }).ok());
  ASSERT_TRUE((*boosted_weight)->for_each(segment(0), [&](DocId d, Score s) { doubled.emplace_back(d, s); }).ok());
  EXPECT_EQ(doubled, plain);
}

TEST_F(TermQueries, ScoringDisabledScoresTheBoost) {
  const auto w = weight(false);
  // The query asked for frequencies; without scoring nothing uses them, so the weight lowers the
  // level.
  EXPECT_EQ(w->record_level(), RecordLevel::Basic);
  auto scorer = w->scorer(segment(0), 2.0f);
  ASSERT_TRUE(scorer.ok());
  size_t docs = 0;
  // A new scorer already stands on its first document, so the loop reads doc() before it advances;
  // advancing first would lose one of the 300.
  for (DocId d = (*scorer)->doc(); d != END_OF_DOCS; d = (*scorer)->advance(), ++docs) EXPECT_EQ((*scorer)->score(), 2.0f);
  EXPECT_EQ(docs, 300u);
}

TEST_F(TermQueries, AbsentTermContributesNothing) {
  const auto w = weight(true);
  auto scorer = w->scorer(segment(2), 1.0f);
  ASSERT_TRUE(scorer.ok());
  EXPECT_EQ((*scorer)->doc(), END_OF_DOCS);
  size_t calls = 0;
  ASSERT_TRUE(w->for_each(segment(2), [&](DocId, Score) { ++calls; }).ok());
  // The comma expression counts the call and then answers 0 as the next threshold.
  ASSERT_TRUE(w->for_each_above_threshold(0.0f, segment(2), [&](DocId, Score) { return ++calls, 0.0f; }).ok());
  EXPECT_EQ(calls, 0u);
  std::vector<size_t> sizes;
  ASSERT_TRUE(w->for_each_unscored(segment(2), [&](std::span<const DocId> b) { sizes.push_back(b.size()); }).ok());
  // One batch of size zero, not an absence of batches: the unscored loop calls back at least once
  // even when nothing matches.
  EXPECT_EQ(sizes, std::vector<size_t>{0});
}

TEST_F(TermQueries, LooksTheTermUpOncePerSegmentOfTheSearcher) {
  auto infos = searcher_->term_infos(kGrace);
  ASSERT_TRUE(infos.ok()) << infos.error().debug();
  ASSERT_EQ((*infos)->segments.size(), 3u);
  EXPECT_EQ((*infos)->doc_freq, 600u);
  for (uint32_t ordinal : {0u, 1u, 2u}) {
    const SearcherTermInfos::Entry* entry = (*infos)->find(segment(ordinal));
    // Compares addresses: the lookup must return the entry stored at the segment's own ordinal,
    // not an equal copy.
    ASSERT_EQ(entry, &(*infos)->segments[ordinal]);
    EXPECT_EQ(entry->info.has_value(), ordinal != 2);
    // Held by most documents: its scorers copy postings opened once.
    EXPECT_EQ(entry->opened != nullptr, ordinal != 2);
  }
  // A scorer over the copy reads what freshly opened postings read.
  auto scorer = weight(true)->term_scorer(segment(1), 1.0f);
  ASSERT_TRUE(scorer.ok());
  auto fresh = segment_postings_for_term((*infos)->segments[1].field->data, *(*infos)->segments[1].info,
                                         RecordLevel::WithFreqs);
  ASSERT_TRUE(fresh.ok());
  // Walks both in step. A copy that ends early fails the comparison inside the loop, and one that
  // runs on fails the check after it.
  for (; fresh->doc() != END_OF_DOCS; fresh->advance(), scorer->advance()) {
    ASSERT_EQ(scorer->doc(), fresh->doc());
    ASSERT_EQ(scorer->term_freq(), fresh->term_freq());
  }
  EXPECT_EQ(scorer->doc(), END_OF_DOCS);
  // Held by most documents: kept for later searches. "other" (1 of 810) only until 32 other
  // terms have been looked up since.
  const Term other = term_from_field_text(Field(0), "other");
  const auto other_infos = searcher_->term_infos(other).value();
  EXPECT_EQ(other_infos->doc_freq, 1u);
  EXPECT_EQ(other_infos->segments[2].opened, nullptr);
  // Equality of shared pointers means the very same object came back, so the second lookup was
  // answered from what was kept.
  EXPECT_EQ(searcher_->term_infos(other).value(), other_infos);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(searcher_->term_infos(term_from_field_text(Field(0), "absent" + std::to_string(i))).value()->doc_freq, 0u);
  }
  // other_infos still holds the old object, so a new one cannot reuse its address and the
  // inequality proves that the term was looked up afresh.
  EXPECT_NE(searcher_->term_infos(other).value(), other_infos);
  EXPECT_EQ(searcher_->term_infos(kGrace).value(), *infos);

  // Only a weight that looked the term up in the searcher knows where it is absent.
  const auto scoring = weight(true);
  const auto counting = weight(false);
  for (uint32_t ordinal : {0u, 1u, 2u}) {
    EXPECT_EQ(scoring->is_empty_in(segment(ordinal)), ordinal == 2);
    // False here means "not known to be empty": this holds even for the third segment, which lacks
    // the term.
    EXPECT_FALSE(counting->is_empty_in(segment(ordinal)));
  }
}

TEST_F(TermQueries, RefusesAFieldWithoutIndex) {
  auto w = TermQuery(term_from_field_text(Field(1), "x"), RecordLevel::Basic).weight(ScoringMode::enabled(*searcher_));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().kind(), EngineErrorKind::SchemaError);
  EXPECT_EQ(w.error().display(), "Schema error: 'Field \"code\" is not indexed.'");
}

TEST_F(TermQueries, ExplainRefusesDocumentsWithoutTheTerm) {
  const auto w = weight(true);
  // The ids, each with remainder 3 by 4, cover a gap near the start, a later gap and the segment's
  // last document, which lies past the last posting, 398.
  for (DocId doc : {3u, 7u, 399u}) {
    auto e = w->explain(segment(0), doc);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().display(),
              "An invalid argument was passed: 'Document #(" + std::to_string(doc) + ") does not match'");
  }
}

TEST(TermQueryExplain, TreeWordForWord) {
  // Ten documents, "grace" in 1, 4 and 7; document 4 also holds "amen", so it is 2 tokens long.
  testing::IndexFixture fixture;
  fixture.schema_json("[" + testing::text_field_json("body") + "]");
  fixture.add_segment(testing::WholeSegment("000000000000000000000000000000c0", 10)
                          .add_term(0, "amen", {4})
                          .add_term(0, "grace", {1, 4, 7})
                          .build());
  fixture.write();
  auto searcher = testing::open_fixture_searcher(fixture);
  ASSERT_TRUE(searcher.ok()) << searcher.error().debug();
  const TermQuery query(kGrace, RecordLevel::WithFreqs);
  // Document 4 is the only match longer than one token, so its length shows in the tree. The root
  // is the product of the three factors: 2.2 * 1.1451323 * 0.17241378 = 0.4343605.
  auto explanation = query.explain(*searcher, DocLocator{0, 4});
  ASSERT_TRUE(explanation.ok()) << explanation.error().debug();
  // idf = ln(1 + 7.5 / 3.5); avgdl = 4 tokens / 10 docs; tf part = 1 / (1 + (2 * 0.75 / 0.4 + 0.25) * 1.2).
  EXPECT_EQ(explanation_tree_text(*explanation),
            "TermQuery, product of...: 0.4343605\n"
            "  (K1+1): 2.2\n"
            "  idf, computed as log(1 + (N - n + 0.5) / (n + 0.5)): 1.1451323\n"
            "    n, number of docs containing this term: 3\n"
            "    N, total number of docs: 10\n"
            "  freq / (freq + k1 * (1 - b + b * dl / avgdl)): 0.17241378\n"
            "    freq, occurrences of term within document: 1\n"
            "    k1, term saturation parameter: 1.2\n"
            "    b, length normalization parameter: 0.75\n"
            "    dl, length of field: 2\n"
            "    avgdl, average length of field: 0.4\n"
            "  context: Term=Term(field=0, type=Str, \"grace\")\n");

  // Document 0 lies before the first posting, document 1, so a fresh scorer already stands past
  // it; this must be refused like any other document without the term.
  auto before_first = query.explain(*searcher, DocLocator{0, 0});
  ASSERT_FALSE(before_first.ok());
  EXPECT_EQ(before_first.error().display(), "An invalid argument was passed: 'Document #(0) does not match'");

  const BoostedQuery boosted(query.clone_boxed(), 2.0f);
  auto doubled = boosted.explain(*searcher, DocLocator{0, 4});
  ASSERT_TRUE(doubled.ok());
  EXPECT_EQ(doubled->description, "Boost x2 of ...");
  // The boost appears only at the new root; the tree beneath it keeps the unboosted values, as the
  // next comparison checks.
  EXPECT_EQ(doubled->value, explanation->value * 2.0f);
  EXPECT_EQ(explanation_tree_text(doubled->details.at(0)), explanation_tree_text(*explanation));
}

}  // namespace
}  // namespace trovex
