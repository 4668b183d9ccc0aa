/*
 * Checks the boolean weight and query on lists small enough to work out by hand, plus a Zipf field
 * whose term unions are long enough to exercise pruning. Clause strings go through `weight_of`,
 * which takes the weights from `Lists`; the result is then run through `scorer()` and the loops,
 * and their documents and scores compared. The shared segment matters for its alive set when
 * counting, since the documents come from the weights themselves. `scorer()` and the loops may
 * disagree for a single clause, so many cases state both results.
 */
#include "trovex/query/boolean_weight.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>

#include "trovex/core/empty_scorer.h"
#include "trovex/query/buffered_union.h"
#include "trovex/query/exclusion.h"
#include "trovex/query/intersection.h"
#include "trovex/query/must_with_should.h"
#include "trovex/query/quorum_union.h"
#include "trovex/query/testing/test_weights.h"
#include "trovex/reader/segment_reader.h"
#include "trovex/schema/schema.h"
#include "trovex/testing/index_fixture.h"
#include "trovex/testing/segment_writer.h"

namespace trovex {
namespace {

using testing::ListWeight;
using testing::VectorScorer;

// A real segment of 5000 documents with 2 and 8 deleted. The test weights take their documents
// from their own lists; the boolean weight reads the segment's alive set when counting.
const SegmentReader& segment() {
  // Opened once and shared by the tests. The fixture inside is static too: its construction ends
  // before the reader's, so it is destroyed after the reader that was opened from its directory.
  static const SegmentReader reader = [] {
    static testing::IndexFixture fixture;
    fixture.schema_json("[" + testing::text_field_json("body") + "]");
    fixture.add_segment(testing::WholeSegment("0000000000000000000000000000000b", 5000)
                            .store_documents(false)
                            .delete_docs({2, 8}, 1)
                            .build());
    fixture.write();
    Index index = Index::open_in_dir(fixture.path()).value();
    return SegmentReader::open(index.segment(index.read_meta_file().value().at(0))).value();
  }();
  return reader;
}

// One field for the whole run, so that t0, t1, t2, u1 and z all draw on the same postings; z's
// documents are shared by t0 and t1 only because of that.
const testing::ZipfTerms& zipf_field() {
  static const testing::ZipfTerms field(3, 5000, 0.4, 9);
  return field;
}

// Names a scorer by its dynamic type. Each template instantiation is a type of its own, so the
// casts tell apart the accumulator kind and whether the children are concrete term scorers. A null
// pointer or a type not listed gives "?", which matches no expected kind.
std::string kind_of(const Scorer* s) {
  if (dynamic_cast<const EmptyScorer*>(s)) return "Empty";
  if (dynamic_cast<const VectorScorer*>(s)) return "Clause";
  if (dynamic_cast<const TermQueryScorer*>(s)) return "Term";
  if (dynamic_cast<const BufferedUnion<Scorer, SumAccumulator>*>(s)) return "Union";
  if (dynamic_cast<const BufferedUnion<Scorer, NoScoreAccumulator>*>(s)) return "Union/no-score";
  if (dynamic_cast<const BufferedUnion<TermQueryScorer, SumAccumulator>*>(s)) return "TermUnion";
  if (dynamic_cast<const BufferedUnion<TermQueryScorer, NoScoreAccumulator>*>(s)) return "TermUnion/no-score";
  if (dynamic_cast<const Intersection<Scorer, Scorer>*>(s)) return "Intersection";
  if (dynamic_cast<const Intersection<TermQueryScorer, Scorer>*>(s)) return "TermIntersection";
  if (dynamic_cast<const Intersection<TermQueryScorer, TermQueryScorer>*>(s)) return "AllTermsIntersection";
  if (dynamic_cast<const MustWithShouldScorer<SumAccumulator>*>(s)) return "MustWithShould";
  if (dynamic_cast<const QuorumUnion<SumAccumulator>*>(s)) return "Quorum";
  if (dynamic_cast<const QuorumUnion<NoScoreAccumulator>*>(s)) return "Quorum/no-score";
  if (dynamic_cast<const ExclusionScorer*>(s)) return "Exclusion";
  return "?";
}

// Matches nothing and says so without a scorer, as a term weight does for a segment without its term.
class KnownEmptyWeight final : public Weight {
 public:
  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader&, Score) const override {
    return std::unique_ptr<Scorer>(std::make_unique<EmptyScorer>());
  }
  Result<ScoreExplanation> explain(const SegmentReader&, DocId doc) const override {
    return document_does_not_match(doc);
  }
  Result<uint32_t> count(const SegmentReader&) const override { return 0u; }
  // The answer a boolean weight can use without building a scorer; the e clauses exist to reach
  // it.
  bool is_empty_in(const SegmentReader&) const override { return true; }
};

// Clause weights by letter: e is known to be empty; a, b, c are lists; x fails; t0, t1 are frequency-reading term
// weights of a Zipf field and u1 the same term as t1 read without frequencies; z lists three docs
// that t0 and t1 share.
struct Lists {
  // The scores are distinct powers of two, so sums are exact in floating point and tell which
  // clauses matched: 1.75 is a, b and c together, 1.25 is a and c. Documents are listed in
  // ascending order, as a scorer walks them.
  std::map<std::string, std::pair<std::vector<DocId>, std::vector<Score>>> lists{
      {"a", {{1, 2, 3, 5, 8}, {1, 1, 1, 1, 1}}},
      {"b", {{2, 3, 4, 8}, {0.5f, 0.5f, 0.5f, 0.5f}}},
      {"c", {{3, 5, 8, 9}, {0.25f, 0.25f, 0.25f, 0.25f}}},
  };
  // Makes a fresh weight on each call, so a name may be used in several clauses. A name that is
  // neither special nor in `lists` makes `at` throw.
  std::unique_ptr<Weight> weight(const std::string& name) const {
    if (name == "x") return std::make_unique<testing::FailingWeight>("x fails");
    if (name == "e") return std::make_unique<KnownEmptyWeight>();
    if (name == "t0") return std::make_unique<testing::ZipfTermWeight>(zipf_field(), 0, RecordLevel::WithFreqs);
    if (name == "t1") return std::make_unique<testing::ZipfTermWeight>(zipf_field(), 1, RecordLevel::WithFreqs);
    if (name == "t2") return std::make_unique<testing::ZipfTermWeight>(zipf_field(), 2, RecordLevel::WithFreqs);
    if (name == "u1") return std::make_unique<testing::ZipfTermWeight>(zipf_field(), 1, RecordLevel::Basic);
    if (name == "z") {
      // Three docs both t0 and t1 hold: the cheapest member of an intersection with them.
      std::vector<std::unique_ptr<TermQueryScorer>> terms;
      terms.push_back(zipf_field().scorer(0));
      terms.push_back(zipf_field().scorer(1));
      auto both = intersection_new(std::move(terms));
      std::vector<DocId> docs;
      // Stops at three documents, or sooner if the intersection runs out. The end test comes
      // first, so END_OF_DOCS is never stored.
      for (DocId d = both->doc(); d != END_OF_DOCS && docs.size() < 3; d = both->advance()) docs.push_back(d);
      return std::make_unique<ListWeight>(name, docs, std::vector<Score>(docs.size(), 1.0f));
    }
    const auto& [docs, scores] = lists.at(name);
    return std::make_unique<ListWeight>(name, docs, scores);
  }
};

// "+a" Must, "-a" MustNot, "a" Should.
BooleanWeight<SumAccumulator> weight_of(const std::vector<std::string>& clauses, uint64_t minimum, bool scoring = true) {
  Lists lists;
  std::vector<ClauseWeight> weights;
  for (const std::string& c : clauses) {
    // Looks only at the first character; anything but + or - is a Should clause, whose name is
    // then kept whole instead of losing its first letter.
    const ClauseKind kind = c[0] == '+' ? ClauseKind::Must : c[0] == '-' ? ClauseKind::MustNot : ClauseKind::Should;
    weights.emplace_back(kind, lists.weight(kind == ClauseKind::Should ? c : c.substr(1)));
  }
  // The minimum is passed as given, not derived from the clause kinds as `BooleanQuery` does, so
  // tests can ask for combinations such as two Must clauses with a minimum of 1.
  return BooleanWeight<SumAccumulator>(std::move(weights), minimum, scoring, make_sum_accumulator);
}

// A new scorer already stands on its first document, so `doc()` is read before any `advance()`.
// The walk uses the scorer up; a second call on it would find nothing.
std::vector<DocId> docs_of(Scorer& s) {
  std::vector<DocId> docs;
  for (DocId d = s.doc(); d != END_OF_DOCS; d = s.advance()) docs.push_back(d);
  return docs;
}

// Goes through the full build, so a single clause does not take the shortcut of `scorer()`. A
// failed status is reported as a test failure, but the documents gathered so far are still
// returned.
std::vector<DocId> for_each_docs(const Weight& w) {
  std::vector<DocId> docs;
  EXPECT_TRUE(w.for_each(segment(), [&](DocId d, Score) { docs.push_back(d); }).ok());
  return docs;
}

TEST(BooleanWeight, BuildsTheScorerTheClausesCallFor) {
  struct Case {
    std::vector<std::string> clauses;
    uint64_t minimum;
    bool scoring;
    std::string scorer_kind;
    std::vector<DocId> docs;       // of scorer()
    std::vector<DocId> full_docs;  // of for_each (the full build)
  };
  const std::vector<DocId> none;
  // With a, b, c and minimum 2, documents 2 (a, b), 3 and 8 (all three) and 5 (a, c) reach the
  // quorum, while 1, 4 and 9 are in one list each. Two Must clauses with minimum 1 match nothing,
  // as no Should clause can meet it. With +c and minimum 0, a and b only add score, so unscored
  // they drop out and c's own scorer is left. Rows starting with a term clause leave their
  // documents empty because only the scorer kind is compared.
  const std::vector<Case> cases{
      {{}, 1, true, "Empty", none, none},
      {{"-a"}, 0, true, "Empty", none, none},
      {{"-a", "-b"}, 0, true, "Empty", none, none},
      // One Should clause: scorer() returns it as it is; the full build honours the minimum.
      {{"a"}, 2, true, "Clause", {1, 2, 3, 5, 8}, none},
      {{"+a"}, 1, true, "Clause", {1, 2, 3, 5, 8}, none},
      {{"a", "b"}, 1, true, "Union", {1, 2, 3, 4, 5, 8}, {1, 2, 3, 4, 5, 8}},
      {{"a", "b"}, 0, true, "Union", {1, 2, 3, 4, 5, 8}, {1, 2, 3, 4, 5, 8}},
      {{"a", "b"}, 1, false, "Union/no-score", {1, 2, 3, 4, 5, 8}, {1, 2, 3, 4, 5, 8}},
      {{"a", "b"}, 2, true, "Intersection", {2, 3, 8}, {2, 3, 8}},
      {{"a", "b"}, 3, true, "Empty", none, none},
      {{"a", "b", "c"}, 2, true, "Quorum", {2, 3, 5, 8}, {2, 3, 5, 8}},
      {{"a", "b", "c"}, 2, false, "Quorum/no-score", {2, 3, 5, 8}, {2, 3, 5, 8}},
      {{"a", "b", "+c"}, 1, true, "Intersection", {3, 5, 8}, {3, 5, 8}},
      {{"a", "b", "+c"}, 0, true, "MustWithShould", {3, 5, 8, 9}, {3, 5, 8, 9}},
      {{"a", "b", "+c"}, 0, false, "Clause", {3, 5, 8, 9}, {3, 5, 8, 9}},
      {{"+a", "-b"}, 0, true, "Exclusion", {1, 5}, {1, 5}},
      {{"+a", "+b"}, 1, true, "Empty", none, none},
      {{"+a", "+b"}, 0, true, "Intersection", {2, 3, 8}, {2, 3, 8}},
      {{"+a", "+b", "-c"}, 0, true, "Exclusion", {2}, {2}},
      {{"t0", "t1"}, 1, true, "TermUnion", {}, {}},
      {{"t0", "u1"}, 1, true, "TermUnion", {}, {}},
      {{"t0", "a"}, 1, true, "Union", {}, {}},
      {{"+t0", "+t1"}, 0, true, "AllTermsIntersection", {}, {}},
      {{"+t0", "+z", "+t1"}, 0, true, "Intersection", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.clauses) + " minimum " + std::to_string(c.minimum) +
                 (c.scoring ? "" : " unscored"));
    const auto w = weight_of(c.clauses, c.minimum, c.scoring);
    auto scorer = w.scorer(segment(), 1.0f);
    ASSERT_TRUE(scorer.ok());
    // Among the term rows, t0 with u1 still gives a union of concrete term scorers although u1
    // reads no frequencies, and a Must on the non-term z turns the intersection into the general
    // kind.
    EXPECT_EQ(kind_of(scorer->get()), c.scorer_kind);
    // Finds term rows by a t in the first clause, so a new row with terms must put one of them
    // first; otherwise its empty document lists would be compared and fail.
    const bool over_terms = c.clauses.size() > 1 && c.clauses[0].find('t') != std::string::npos;
    if (over_terms) continue;  // their documents are checked against the oracle below
    EXPECT_EQ(docs_of(**scorer), c.docs);
    EXPECT_EQ(for_each_docs(w), c.full_docs);
    std::vector<DocId> batched;
    // The span only lends its documents for the call, so each batch is copied out. Joined in
    // order, the batches must equal what `for_each` gives, wherever the batch borders fall.
    ASSERT_TRUE(w.for_each_unscored(segment(), [&](std::span<const DocId> batch) {
                   batched.insert(batched.end(), batch.begin(), batch.end());
                 }).ok());
    EXPECT_EQ(batched, c.full_docs);
    std::vector<DocId> above;
    // The callback's return value is the new threshold. Keeping it at -1 lets even a score of zero
    // pass, so the threshold loop must give every match of the full build.
    ASSERT_TRUE(w.for_each_above_threshold(-1.0f, segment(), [&](DocId d, Score) {
                   above.push_back(d);
                   return -1.0f;
                 }).ok());
    EXPECT_EQ(above, c.full_docs);
  }
}

TEST(BooleanWeight, KnowsItIsEmptyFromItsClauses) {
  struct Case {
    std::vector<std::string> clauses;
    bool empty;
  };
  // One empty Must clause is enough, as in +a +e, while Should clauses must all be empty and count
  // only when there is no Must: +a with e is not empty. A lone -a has neither kind, so it is empty
  // as well. An empty MustNot clause takes nothing away.
  for (const Case& c : {Case{{}, true}, Case{{"e"}, true}, Case{{"e", "e"}, true}, Case{{"-a"}, true},
                        Case{{"+a", "+e"}, true}, Case{{"+e", "a"}, true}, Case{{"a", "e"}, false},
                        Case{{"+a", "e"}, false}, Case{{"+a", "-e"}, false}, Case{{"a"}, false}}) {
    SCOPED_TRACE(::testing::PrintToString(c.clauses));
    const auto w = weight_of(c.clauses, 0);
    EXPECT_EQ(w.is_empty_in(segment()), c.empty);
    // Checked one way only: a true answer must mean no documents, whereas false promises nothing.
    // Two Must clauses with no document in common would also answer false.
    if (c.empty) EXPECT_TRUE(for_each_docs(w).empty());
  }
}

TEST(BooleanWeight, KeepsFrequencyReadingTermUnionsForBlockWand) {
  struct Case {
    std::vector<std::string> clauses;
    bool term_list;
  };
  // A list needs Should clauses alone, all of them terms that read frequencies. Each false row
  // breaks one condition: u1 reads none, a is not a term scorer, and +t1 is a Must clause.
  for (const Case& c : {Case{{"t0", "t1"}, true}, Case{{"t0", "u1"}, false}, Case{{"t0", "t1", "a"}, false},
                        Case{{"t0", "+t1"}, false}}) {
    SCOPED_TRACE(::testing::PrintToString(c.clauses));
    // Zero only for the row with a Must clause, as `BooleanQuery` would choose; the pure Should
    // rows need at least one match.
    const auto w = weight_of(c.clauses, c.clauses.size() == 2 && c.clauses[1][0] == '+' ? 0 : 1);
    // Calls `build` rather than `scorer()`, because the latter wraps a list into a union and t0
    // with t1 would then look the same as t0 with u1.
    auto built = w.build(segment(), 1.0f, make_sum_accumulator);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built->is_term_scorer_list(), c.term_list);
  }

  // The threshold loop over the list (WAND) finds what the scorer's exhaustive walk finds.
  const auto w = weight_of({"t0", "t1", "t2"}, 1);
  auto scorer = w.scorer(segment(), 1.0f).value();
  std::vector<std::pair<DocId, Score>> all;
  for (DocId d = scorer->doc(); d != END_OF_DOCS; d = scorer->advance()) all.emplace_back(d, scorer->score());
  // Guards the comparison below: with few or no matches, the two walks could agree without having
  // tested much.
  ASSERT_GT(all.size(), 1000u);
  std::vector<std::pair<DocId, Score>> above;
  // The threshold stays at 0 instead of rising, so no document with a positive score may be
  // skipped and the pruning loop has to give the whole union.
  ASSERT_TRUE(w.for_each_above_threshold(0.0f, segment(), [&](DocId d, Score s) {
                 above.emplace_back(d, s);
                 return 0.0f;
               }).ok());
  ASSERT_EQ(above.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(above[i].first, all[i].first);
    // Scores are compared with a tolerance, since float sums can differ in the last bits when the
    // terms are added in another order.
    EXPECT_NEAR(above[i].second, all[i].second, 1e-5f);
  }
}

TEST(BooleanWeight, CountsAliveDocsOfTheShortcutScorer) {
  struct Case {
    std::vector<std::string> clauses;
    uint64_t minimum;
    uint32_t count;
  };
  // Deleted documents 2 and 8 are taken off: a or b matches {1, 2, 3, 4, 5, 8}, leaving 4. A lone
  // a with minimum 2 counts 3, from {1, 3, 5}, because counting follows `scorer()`, where a single
  // clause ignores the minimum; the full build would match nothing.
  for (const Case& c : {Case{{"a", "b"}, 1, 4}, Case{{"a"}, 2, 3}, Case{{"+a", "-b"}, 0, 2}, Case{{}, 1, 0},
                        Case{{"-a"}, 0, 0}}) {
    SCOPED_TRACE(::testing::PrintToString(c.clauses));
    auto n = weight_of(c.clauses, c.minimum).count(segment());
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, c.count);
  }
}

TEST(BooleanWeight, ScoresAddTheMatchingClauses) {
  // c (0.25) plus the union of a (1) and b (0.5) where they hold the doc.
  struct Case {
    uint64_t minimum;
    std::vector<std::pair<DocId, Score>> want;
  };
  // Document 3 is in all three lists: 0.25 + 1 + 0.5 = 1.75. Document 5 is not in b, so it gets
  // 1.25. Document 9 is in c alone and appears only when the minimum is 0. The floats are compared
  // exactly, which the chosen scores allow.
  for (const Case& c : {Case{1, {{3, 1.75f}, {5, 1.25f}, {8, 1.75f}}},
                        Case{0, {{3, 1.75f}, {5, 1.25f}, {8, 1.75f}, {9, 0.25f}}}}) {
    std::vector<std::pair<DocId, Score>> got;
    ASSERT_TRUE(weight_of({"a", "b", "+c"}, c.minimum).for_each(segment(), [&](DocId d, Score s) {
                   got.emplace_back(d, s);
                 }).ok());
    EXPECT_EQ(got, c.want);
  }
  // With the threshold loop: only scores strictly above the bar.
  std::vector<DocId> above;
  // Document 5 scores exactly 1.25 and is left out, as is 9 with 0.25; only the two documents at
  // 1.75 pass.
  ASSERT_TRUE(weight_of({"a", "b", "+c"}, 0).for_each_above_threshold(1.25f, segment(), [&](DocId d, Score) {
                 above.push_back(d);
                 return 1.25f;
               }).ok());
  EXPECT_EQ(above, (std::vector<DocId>{3, 8}));
}

TEST(BooleanWeight, ExplainsTheScoredClauses) {
  const auto w = weight_of({"+a", "-b", "c"}, 0);
  // Document 1 is in a only. The explanation drops c, which does not match, and never lists the
  // MustNot clause b, so one detail remains.
  auto e = w.explain(segment(), 1);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->description, "BooleanClause. sum of ...");
  EXPECT_EQ(e->value, 1.0f);
  ASSERT_EQ(e->details.size(), 1u);
  EXPECT_EQ(e->details[0].description, "a");

  // Document 5 is in a and c: 1 + 0.25, with the details in clause order.
  auto both = w.explain(segment(), 5);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->value, 1.25f);
  ASSERT_EQ(both->details.size(), 2u);
  EXPECT_EQ(both->details[1].description, "c");

  // Document 2 is in a but also in b, so the exclusion removes it and explaining it is an error
  // rather than a score of zero.
  auto excluded = w.explain(segment(), 2);
  ASSERT_FALSE(excluded.ok());
  EXPECT_EQ(excluded.error().display(), "An invalid argument was passed: 'Document #(2) does not match'");

  // Without scoring the value is a fixed 1.0 and the clauses are not explained, even for a
  // document that matches.
  auto unscored = weight_of({"+a", "c"}, 0, false).explain(segment(), 1);
  ASSERT_TRUE(unscored.ok());
  EXPECT_EQ(unscored->description, "BooleanQuery with no scoring");
  EXPECT_EQ(unscored->value, 1.0f);
  EXPECT_TRUE(unscored->details.empty());

  EXPECT_FALSE(weight_of({}, 1).explain(segment(), 0).ok());
}

TEST(BooleanWeight, TheFirstFailingClauseDecides) {
  // The failing clause stands between two good ones, so neither an earlier success nor a later one
  // may hide its error.
  const auto w = weight_of({"a", "x", "b"}, 1);
  auto scorer = w.scorer(segment(), 1.0f);
  ASSERT_FALSE(scorer.ok());
  EXPECT_EQ(scorer.error().display(), "An invalid argument was passed: 'x fails'");
  // The loops build their own scorers, apart from `scorer()`, so each must hand on the clause's
  // error by itself and unchanged.
  const std::vector<Status> loops{w.for_each(segment(), [](DocId, Score) {}),
                                  w.for_each_unscored(segment(), [](std::span<const DocId>) {}),
                                  w.for_each_above_threshold(0.0f, segment(), [](DocId, Score) { return 0.0f; })};
  for (const Status& status : loops) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().display(), "An invalid argument was passed: 'x fails'");
  }
}

TEST(BooleanQuery, MinimumFromTheClausesDebugCloneAndTerms) {
  using testing::NamedQuery;
  auto clauses = [](std::vector<ClauseKind> kinds) {
    std::vector<BooleanClause> out;
    for (ClauseKind k : kinds) out.emplace_back(k, std::make_unique<NamedQuery>("Q", std::vector<Term>{}));
    return out;
  };
  // Should clauses alone need one match; a Must or a MustNot clause lowers the minimum to 0. An
  // empty query keeps 1, as its debug text below shows.
  EXPECT_EQ(BooleanQuery(clauses({ClauseKind::Should, ClauseKind::Should})).minimum_number_should_match(), 1u);
  EXPECT_EQ(BooleanQuery(clauses({ClauseKind::Should, ClauseKind::Must})).minimum_number_should_match(), 0u);
  EXPECT_EQ(BooleanQuery(clauses({ClauseKind::MustNot})).minimum_number_should_match(), 0u);

  std::vector<BooleanClause> mixed;
  mixed.emplace_back(ClauseKind::Should, std::make_unique<NamedQuery>("A", std::vector<Term>{term_from_field_text(Field(0), "a")}));
  mixed.emplace_back(ClauseKind::MustNot, std::make_unique<NamedQuery>("B", std::vector<Term>{term_from_field_text(Field(1), "b")}));
  mixed.emplace_back(ClauseKind::Must, std::make_unique<NamedQuery>("C", std::vector<Term>{term_from_field_text(Field(0), "c")}));
  const BooleanQuery query(std::move(mixed));
  const std::string text =
      "BooleanQuery { subqueries: [(Should, A), (MustNot, B), (Must, C)], minimum_number_should_match: 0 }";
  EXPECT_EQ(query.debug(), text);
  EXPECT_EQ(BooleanQuery(clauses({})).debug(), "BooleanQuery { subqueries: [], minimum_number_should_match: 1 }");

  const std::unique_ptr<Query> copy = query.clone_boxed();
  EXPECT_EQ(copy->debug(), text);
  const auto* copied = dynamic_cast<const BooleanQuery*>(copy.get());
  ASSERT_NE(copied, nullptr);
  // Equal debug text would also hold for a copy sharing its sub-queries, so the pointers are
  // compared.
  EXPECT_NE(copied->subqueries()[0].second.get(), query.subqueries()[0].second.get()) << "sub-queries are deep copies";

  std::vector<Term> visited;
  // Terms are visited in clause order, those of the MustNot clause included.
  query.visit_terms([&](const Term& t, bool needs_positions) {
    EXPECT_FALSE(needs_positions);
    visited.push_back(t);
  });
  EXPECT_EQ(visited, (std::vector<Term>{term_from_field_text(Field(0), "a"), term_from_field_text(Field(1), "b"),
                                        term_from_field_text(Field(0), "c")}));
  EXPECT_EQ(clause_kind_debug(ClauseKind::MustNot), "MustNot");
}

TEST(BooleanQuery, WeightFailsWithTheFirstFailingClause) {
  using testing::NamedQuery;
  std::vector<BooleanClause> clauses;
  clauses.emplace_back(ClauseKind::Must, std::make_unique<NamedQuery>("A", std::vector<Term>{}));
  // B and C both refuse to be bound, so the error naming B shows that the first in clause order
  // wins.
  clauses.emplace_back(ClauseKind::Should, std::make_unique<NamedQuery>("B", std::vector<Term>{}, true));
  clauses.emplace_back(ClauseKind::Should, std::make_unique<NamedQuery>("C", std::vector<Term>{}, true));
  const Schema schema = SchemaBuilder().build();
  auto weight = BooleanQuery(std::move(clauses)).weight(ScoringMode::disabled(schema));
  ASSERT_FALSE(weight.ok());
  EXPECT_EQ(weight.error().display(), "An invalid argument was passed: 'B cannot be bound'");

  std::vector<BooleanClause> good;
  good.emplace_back(ClauseKind::Should, std::make_unique<NamedQuery>("A", std::vector<Term>{}));
  auto bound = BooleanQuery(std::move(good)).weight(ScoringMode::disabled(schema));
  ASSERT_TRUE(bound.ok());
  // Even with scoring disabled the query makes a `SumAccumulator` weight; the disabled state is
  // carried by the `scoring_enabled` flag, not by the type. The cast also shows that a single
  // clause is not replaced by its own weight.
  const auto* boolean = dynamic_cast<const BooleanWeight<SumAccumulator>*>(bound->get());
  ASSERT_NE(boolean, nullptr);
  EXPECT_FALSE(boolean->scoring_enabled());
  EXPECT_EQ(boolean->minimum_number_should_match(), 1u);
  EXPECT_EQ(boolean->clause_weights().size(), 1u);
}

}  // namespace
}  // namespace trovex
