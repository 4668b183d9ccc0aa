// The phrase, phrase prefix and range weights over written segments with positions.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "trovex/query/phrase_prefix_query.h"
#include "trovex/query/phrase_prefix_scorer.h"
#include "trovex/query/phrase_query.h"
#include "trovex/query/phrase_scorer.h"
#include "trovex/query/query_test_fixture.h"
#include "trovex/query/range_query.h"
#include "trovex/query/searcher_statistics.h"
#include "trovex/query/term_range_weight.h"
#include "trovex/testing/segment_writer.h"

namespace trovex {
namespace {

// Field 0 "body" records positions; field 1 "code" only documents; field 2 "attrs" is JSON.
std::string schema_json() {
  // The order in this array gives the field ids that Field(0), Field(1) and Field(2) rely on
  // below, so a new field goes at the end. The "basic" record of "code" is what makes phrase
  // queries on it fail.
  return "[" + testing::text_field_json("body") +
         R"(,{"name":"code","type":"text","options":{"indexing":{"record":"basic","fieldnorms":true,)"
         R"("tokenizer":"raw"},"stored":true,"fast":false}})"
         R"(,{"name":"attrs","type":"json_object","options":{"stored":true,"fast":false}}])";
}

// The offset is the word's place in the phrase, not its index in the list: at(0, "a") with at(2,
// "b") leaves room for one word of anything between them, and the list need not be in offset
// order.
PhraseTerm at(uint64_t offset, std::string_view text, uint32_t field = 0) {
  return {offset, term_from_field_text(Field(field), text)};
}

// Compares the whole message, so rewording an engine error breaks the tests that call this.
void expect_error(const EngineError& error, EngineErrorKind kind, const std::string& text) {
  EXPECT_EQ(error.kind(), kind) << error.debug();
  EXPECT_EQ(error.text(), text);
}

// Base of the fixtures here: a derived SetUp() calls open() with its segments, and the helpers
// then build weights and run them on one segment at a time.
class Weights : public ::testing::Test {
 protected:
  // Segments keep the order of the list as their ordinals, which the tests pass to segment().
  // Everything is added and written before the searcher opens, since the searcher reads what
  // write() produced.
  void open(std::vector<testing::WholeSegment> segments) {
    fixture_.schema_json(schema_json());
    for (const auto& segment : segments) fixture_.add_segment(segment.build());
    fixture_.write();
    auto searcher = testing::open_fixture_searcher(fixture_);
    // A fatal failure during SetUp() makes gtest skip the test body, so no test reaches the empty
    // searcher_.
    ASSERT_TRUE(searcher.ok()) << searcher.error().debug();
    searcher_.emplace(std::move(searcher).value());
  }
  const SegmentReader& segment(uint32_t ordinal) const { return searcher_->segment_reader(ordinal); }
  ScoringMode scoring(bool enabled) const {
    return enabled ? ScoringMode::enabled(*searcher_) : ScoringMode::disabled(searcher_->schema(), &*searcher_);
  }
  // ASSERT macros need a function returning void, so a failed build is reported with EXPECT and
  // answered with null.
  std::unique_ptr<Weight> weight_of(const Query& query, bool scoring_enabled) const {
    auto weight = query.weight(scoring(scoring_enabled));
    EXPECT_TRUE(weight.ok()) << (weight.ok() ? "" : weight.error().debug());
    return weight.ok() ? std::move(weight).value() : nullptr;
  }
  // Each matching document with its score.
  std::vector<std::pair<DocId, Score>> matches(const Weight& weight, uint32_t ordinal, Score boost = 1.0f) const {
    // Goes straight to the scorer of one segment, so deleted documents are not filtered out here.
    // The scorer is dereferenced unconditionally: a weight whose term is absent from the segment
    // must still hand out a scorer, one that starts at END_OF_DOCS.
    auto scorer = weight.scorer(segment(ordinal), boost);
    EXPECT_TRUE(scorer.ok()) << (scorer.ok() ? "" : scorer.error().debug());
    std::vector<std::pair<DocId, Score>> out;
    // A new scorer already stands on its first match, so doc() is read before the first advance();
    // advancing first would lose that match. The score is taken while the scorer still stands on
    // the document.
    for (DocId d = (*scorer)->doc(); d != END_OF_DOCS; d = (*scorer)->advance()) out.emplace_back(d, (*scorer)->score());
    return out;
  }
  // Runs the same walk as matches() and drops the scores, so score() is exercised even where a
  // test compares documents alone.
  std::vector<DocId> docs(const Weight& weight, uint32_t ordinal) const {
    std::vector<DocId> out;
    for (const auto& [doc, score] : matches(weight, ordinal)) out.push_back(doc);
    return out;
  }

  // Declared before searcher_, so it is destroyed after it and the index outlives its reader.
  testing::IndexFixture fixture_;
  std::optional<Searcher> searcher_;
};

// Eight documents, each there for a case: 0 repeats "a b", 3 parts the words by one, 2 and 4 hold
// one word of the pair, 5 holds neither, and 6 has both a parted and an adjacent pair. In 7 the
// words p, q and r stand at 0, 3 and 6. Changing a text also changes the fieldnorms and counts the
// score tests expect.
testing::WholeSegment phrase_segment() {
  testing::WholeSegment segment("000000000000000000000000000000c0", 8);
  segment.add_text(0, 0, "a b a b").add_text(0, 1, "a b c").add_text(0, 2, "b c").add_text(0, 3, "a x b");
  segment.add_text(0, 4, "a").add_text(0, 5, "x y z").add_text(0, 6, "a y b x y a b");
  segment.add_text(0, 7, "p x x q x x r");
  return segment;
}

class PhraseWeights : public Weights {
 protected:
  void SetUp() override {
    // Segment 1 has no "b" at all.
    open({phrase_segment(), testing::WholeSegment("000000000000000000000000000000c1", 3).add_text(0, 0, "a c")});
  }
  // Takes the value without checking it, so the terms must form a valid phrase.
  PhraseQuery phrase(std::vector<PhraseTerm> terms, uint32_t slop) const {
    return std::move(phrase_query_new(std::move(terms), slop)).value();
  }
};

TEST_F(PhraseWeights, CountsExactSloppyAndGappedPhrases) {
  struct Case {
    std::vector<PhraseTerm> terms;
    uint32_t slop;
    std::vector<DocId> docs;
  };
  // Doc 6 has "a" at 0 and 5 and "b" at 2 and 6. The exact phrase matches through 5 and 6, the
  // gapped one through 0 and 2. Doc 3 has "a" at 0 and "b" at 2, one step too far for the exact
  // phrase, so it needs slop 1 or the gap.
  const std::vector<Case> cases = {
      {{at(0, "a"), at(1, "b")}, 0, {0, 1, 6}},
      {{at(0, "a"), at(1, "b")}, 1, {0, 1, 3, 6}},
      {{at(0, "a"), at(2, "b")}, 0, {3, 6}},  // a gap of one word
      {{at(1, "b"), at(0, "a")}, 0, {0, 1, 6}},  // given out of order
      {{at(0, "a"), at(1, "b"), at(2, "c")}, 0, {1}},
  };
  for (const Case& c : cases) {
    const PhraseQuery query = phrase(c.terms, c.slop);
    SCOPED_TRACE(query.debug());
    // The weight is a temporary that lives until the end of the full expression, long enough for
    // docs() to finish with its scorer. Both scoring modes must agree on the documents for these
    // phrases.
    EXPECT_EQ(docs(*weight_of(query, false), 0), c.docs);
    EXPECT_EQ(docs(*weight_of(query, true), 0), c.docs);
    // Counts over the whole searcher, yet equals the matches of segment 0 alone, because segment 1
    // has no "b" and adds nothing.
    auto count = query.count(*searcher_);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, c.docs.size());
  }
}

TEST_F(PhraseWeights, CountingCanAcceptWhatScoringRejects) {
  // Scoring carries q's slop of 2 into the last step (6 - 4 + 2 > 2); counting compares plain
  // distances (|4 - 6| <= 2).
  // Equal document frequencies keep the members in phrase order.
  const PhraseQuery query = phrase({at(0, "p"), at(1, "q"), at(2, "r")}, 2);
  // In doc 7 each step covers three positions where the phrase asks for one, so each is two off.
  // Taken one by one both steps fit a slop of 2; added together they do not.
  EXPECT_EQ(docs(*weight_of(query, false), 0), (std::vector<DocId>{7}));
  EXPECT_TRUE(docs(*weight_of(query, true), 0).empty());
  auto count = query.count(*searcher_);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 1u);
}

TEST_F(PhraseWeights, ScoresBm25OverThePhraseCount) {
  const PhraseQuery query = phrase({at(0, "a"), at(1, "b")}, 0);
  // The expected scores come from a model built here over the same searcher and terms, not from
  // fixed numbers, so they follow the statistics when the segments change.
  const std::vector<Term> terms{query.phrase_terms()[0].term, query.phrase_terms()[1].term};
  auto model = bm25_model_for_terms(SearcherStatistics(*searcher_), terms);
  ASSERT_TRUE(model.ok());
  const Bm25Model boosted = model->boost_by(2.0f);
  auto weight = weight_of(query, true);
  // Lengths below 40 are their own fieldnorm ids: doc 0 holds the phrase twice in 4 words.
  const auto scored = matches(*weight, 0, 2.0f);
  ASSERT_EQ(scored.size(), 3u);
  // The arguments are the fieldnorm id and the phrase count: doc 0 has 4 words and two phrases,
  // doc 1 has 3 words and one, doc 6 has 7 words and one, its parted "a y b" not counting.
  EXPECT_EQ(scored[0].second, boosted.score(4, 2));
  EXPECT_EQ(scored[1].second, boosted.score(3, 1));
  EXPECT_EQ(scored[2].second, boosted.score(7, 1));

  auto explanation = weight->explain(segment(0), 0);
  ASSERT_TRUE(explanation.ok());
  EXPECT_EQ(explanation->description, "Phrase Scorer");
  // explain() takes no boost, so its value is the plain model's score although the walk above ran
  // with a boost of 2.
  EXPECT_EQ(explanation->value, model->score(4, 2));
  ASSERT_EQ(explanation->details.size(), 1u);
  EXPECT_EQ(explanation_tree_text(explanation->details[0]), explanation_tree_text(model->explain(4, 2)));

  // Without scoring every match scores 1.0 and the explanation has no detail.
  auto unscored = weight_of(query, false);
  // The boost of 3 must have no effect here: without a BM25 model there is nothing for it to
  // multiply.
  for (const auto& [doc, score] : matches(*unscored, 0, 3.0f)) EXPECT_EQ(score, 1.0f);
  auto plain = unscored->explain(segment(0), 1);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->value, 1.0f);
  EXPECT_TRUE(plain->details.empty());
}

// The pruned walk's calls: bounds and scores of single documents, ascending. score_at answers the
// score seek() and score() would, tests a document that has the terms but not the phrase without
// moving on to the next match, and a seek afterwards still finds that match.
TEST_F(PhraseWeights, ScoreAtTestsTheAskedDocumentAlone) {
  for (const uint32_t slop : {0u, 1u}) {
    const PhraseQuery query = phrase({at(0, "a"), at(1, "b")}, slop);
    auto weight = weight_of(query, true);
    // Filled by an ordinary walk and used as the reference for the single-document calls; a
    // document missing from it must get no score.
    std::map<DocId, Score> expected;
    for (const auto& [doc, score] : matches(*weight, 0, 2.0f)) expected[doc] = score;
    SCOPED_TRACE(query.debug());

    auto made = weight->scorer(segment(0), 2.0f);
    ASSERT_TRUE(made.ok());
    Scorer& scorer = **made;
    // One scorer serves all eight documents in ascending order, including those that lack a term,
    // because a scorer moves only forward. The bound is asked before the score, from documents and
    // frequencies alone, so at doc 3 it can be above zero although the exact phrase is not there.
    for (DocId d = 0; d < 8; ++d) {
      const Score bound = scorer.score_bound_at(d);
      const std::optional<Score> score = scorer.score_at(d);
      ASSERT_EQ(score.has_value(), expected.contains(d)) << d;
      if (score) {
        EXPECT_EQ(*score, expected[d]);
        EXPECT_GE(bound, *score);
      }
    }
    // Document ids end at 7, so seeking 8 runs off the segment.
    EXPECT_EQ(scorer.seek(8), END_OF_DOCS);

    // Doc 3 ("a x b") holds both terms; without slop the phrase next matches doc 6.
    auto fresh = weight->scorer(segment(0), 2.0f);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ((*fresh)->score_at(3).has_value(), slop == 1);
    // Had the failed test moved on to the next match, this would be 6 for slop 0, and a walk
    // combining several scorers would lose its place.
    EXPECT_EQ((*fresh)->doc(), 3u);
    // Doc 4 has "a" without "b" and doc 5 has neither, so with either slop the next match is 6.
    EXPECT_EQ((*fresh)->seek(4), 6u);
    // Bounded where it stands matched (a Must phrase), it stays matched and scores as before.
    EXPECT_GE((*fresh)->score_bound_at(6), expected[6]);
    EXPECT_EQ((*fresh)->doc(), 6u);
    EXPECT_EQ((*fresh)->score(), expected[6]);
  }
}

TEST_F(PhraseWeights, MissingTermsAndNonMatchingDocuments) {
  // The query is a temporary that is gone after this statement; the weight can be used below
  // because it keeps its own terms.
  auto weight = weight_of(phrase({at(0, "a"), at(1, "b")}, 0), true);
  // Two ways to miss with one message: doc 2 is "b c", without "a", while in segment 1 "b" has no
  // postings at all, so there is no phrase to match. Neither may surface as a read error.
  expect_error(weight->explain(segment(0), 2).error(), EngineErrorKind::InvalidArgument, "Document #(2) does not match");
  expect_error(weight->explain(segment(1), 0).error(), EngineErrorKind::InvalidArgument, "Document #(0) does not match");
  EXPECT_TRUE(docs(*weight, 1).empty());
  auto count = weight->count(segment(1));
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 0u);
}

TEST_F(PhraseWeights, RefusesFieldsWithoutPositions) {
  const std::string text = "Applied phrase query on field \"code\", which does not have positions indexed";
  for (bool enabled : {false, true}) {
    // The refusal comes from building the weight, before any segment is looked at, and must not
    // depend on the scoring mode.
    expect_error(phrase({at(0, "a", 1), at(1, "b", 1)}, 0).weight(scoring(enabled)).error(),
                 EngineErrorKind::SchemaError, text);
    // The prefix form refuses it too, once it has a phrase term.
    auto prefix = std::move(phrase_prefix_query_new({at(0, "a", 1), at(1, "b", 1)})).value();
    expect_error(prefix.weight(scoring(enabled)).error(), EngineErrorKind::SchemaError, text);
  }
}

TEST_F(PhraseWeights, QueriesCloneAndVisitTheirTerms) {
  const PhraseQuery query = phrase({at(0, "a"), at(1, "b")}, 2);
  EXPECT_EQ(query.clone_boxed()->debug(), query.debug());
  std::vector<std::string> visited;
  query.visit_terms([&](const Term& term, bool positions) {
    EXPECT_TRUE(positions);
    visited.push_back(term.debug());
  });
  EXPECT_EQ(visited.size(), 2u);
  // The last term of a prefix query is the prefix, not a term of the phrase, so "b" is not visited
  // and one term remains.
  auto prefix = std::move(phrase_prefix_query_new({at(0, "a"), at(1, "b")})).value();
  visited.clear();
  prefix.visit_terms([&](const Term& term, bool) { visited.push_back(term.debug()); });
  EXPECT_EQ(visited, (std::vector<std::string>{"Term(field=0, type=Str, \"a\")"}));
  EXPECT_EQ(prefix.clone_boxed()->debug(), prefix.debug());
}


// roc {0}, rock {1, 2}, rocket {2, 3}, rod {4}, rope {5}; doc 2 deleted in the second segment.
testing::WholeSegment rock_segment(const std::string& id) {
  // Postings are given per term instead of as text. Doc 2 is under both rock and rocket, so a
  // range over the two must yield it once; doc 6 is under no term, so no range may yield it.
  testing::WholeSegment segment(id, 7);
  segment.add_term(0, "roc", {0}).add_term(0, "rock", {1, 2}).add_term(0, "rocket", {2, 3});
  segment.add_term(0, "rod", {4}).add_term(0, "rope", {5});
  return segment;
}

class RangeWeights : public Weights {
 protected:
  void SetUp() override {
    open({rock_segment("000000000000000000000000000000d0"),
          rock_segment("000000000000000000000000000000d1").delete_docs({2}, 4)});
  }
  static Bound<Term> included(std::string_view text) { return {Bound<Term>::Kind::Included, term_from_field_text(Field(0), text)}; }
  static Bound<Term> excluded(std::string_view text) { return {Bound<Term>::Kind::Excluded, term_from_field_text(Field(0), text)}; }
  // TermRangeWeight takes bare value bytes and gets its field separately, whereas the bounds of a
  // RangeQuery are whole terms that carry their field.
  static ValueBound value(std::string_view text) { return ValueBound::included({text.begin(), text.end()}); }
};

TEST_F(RangeWeights, WalksTheDictionaryBetweenTheBounds) {
  struct Case {
    Bound<Term> lower, upper;
    std::vector<DocId> docs;
  };
  // The first case still has doc 2 although rock is excluded, because rocket holds it too.
  const std::vector<Case> cases = {
      {excluded("rock"), unbounded_term_bound(), {2, 3, 4, 5}},  // rocket stays, rock goes
      {included("roc"), excluded("rod"), {0, 1, 2, 3}},         // every word starting with roc
      {unbounded_term_bound(), included("rock"), {0, 1, 2}},
      {included("rod"), included("roc"), {}},                   // lower above upper
      {included("rob"), excluded("roc"), {}},                   // no key in between
  };
  for (const Case& c : cases) {
    const RangeQuery query = std::move(range_query_new({c.lower, c.upper})).value();
    SCOPED_TRACE(query.debug());
    auto weight = weight_of(query, true);
    // Pins down which weight the query builds, so the cases below really test the dictionary walk
    // and not another way to answer a range.
    ASSERT_NE(dynamic_cast<TermRangeWeight*>(weight.get()), nullptr);
    EXPECT_EQ(docs(*weight, 0), c.docs);
    auto count = query.count(*searcher_);
    ASSERT_TRUE(count.ok());
    // The second segment leaves out its deleted doc 2, but its scorer still yields it.
    const bool holds_two = std::find(c.docs.begin(), c.docs.end(), 2u) != c.docs.end();
    // For {2, 3, 4, 5} the first segment counts 4 and the second 3, which is 2 * 4 - 1 = 7; for {}
    // both sides are 0.
    EXPECT_EQ(*count, 2 * c.docs.size() - (holds_two ? 1 : 0));
    EXPECT_EQ(docs(*weight, 1), c.docs);
  }
  // An empty range still calls the batch callback once.
  auto empty = weight_of(std::move(range_query_new({included("rod"), included("roc")})).value(), false);
  // Counts the calls, since an empty batch and no call at all would look the same to a callback
  // that just collects documents.
  int calls = 0;
  ASSERT_TRUE(empty->for_each_unscored(segment(0), [&](std::span<const DocId> batch) {
    ++calls;
    EXPECT_TRUE(batch.empty());
  }).ok());
  EXPECT_EQ(calls, 1);
}

TEST_F(RangeWeights, LimitStopsAfterThatManyTermsInKeyOrder) {
  // The limit counts terms, not documents: 1 stops after roc with {0}, while 2 adds rock and
  // yields three documents. A limit of 0 yields nothing, and 50 is more than the five terms there
  // are.
  for (const auto& [limit, expected] : std::vector<std::pair<uint64_t, std::vector<DocId>>>{
           {0, {}}, {1, {0}}, {2, {0, 1, 2}}, {50, {0, 1, 2, 3, 4, 5}}}) {
    const TermRangeWeight weight(limit, value("roc"), ValueBound::unbounded(), Field(0));
    EXPECT_EQ(docs(weight, 0), expected) << "limit " << limit;
  }
}

TEST_F(RangeWeights, EveryMatchScoresTheBoostAndExplainsAsOne) {
  auto weight = weight_of(std::move(range_query_new({included("roc"), excluded("rod")})).value(), true);
  for (const auto& [doc, score] : matches(*weight, 0, 2.5f)) EXPECT_EQ(score, 2.5f);
  // Doc 3 is in the range through rocket. The explained value is 1 because explain() has no boost,
  // unlike the walk above with 2.5.
  auto explanation = weight->explain(segment(0), 3);
  ASSERT_TRUE(explanation.ok());
  EXPECT_EQ(explanation->description, "RangeQuery");
  EXPECT_EQ(explanation->value, 1.0f);
  EXPECT_TRUE(explanation->details.empty());
  // Doc 4 is under rod, the excluded upper bound, and doc 6 is under no term.
  for (DocId outside : {4u, 6u}) {
    expect_error(weight->explain(segment(0), outside).error(), EngineErrorKind::InvalidArgument,
                 "Document #(" + std::to_string(outside) + ") does not match");
  }
}

TEST_F(RangeWeights, JsonFieldsWithoutColumnsAreRefused) {
  const Term lower = term_from_typed_bytes(TermType::Json, Field(2), std::vector<uint8_t>{'k', 0, 's', 'a'});
  const RangeQuery query = std::move(range_query_new({{Bound<Term>::Kind::Included, lower}, unbounded_term_bound()})).value();
  expect_error(query.weight(scoring(false)).error(), EngineErrorKind::InvalidArgument, kRangeJsonText);
  bool visited = false;
  // Bounds only delimit the range and need not exist in the dictionary, so visit_terms() must not
  // report them as terms.
  query.visit_terms([&](const Term&, bool) { visited = true; });
  EXPECT_FALSE(visited);
}


class PrefixWeights : public Weights {
 protected:
  void SetUp() override {
    // Segment 0: hello followed by one of 51 words under "w", in byte order w00 ... w50.
    testing::WholeSegment expansions("000000000000000000000000000000e0", 51);
    for (uint32_t doc = 0; doc < 51; ++doc) {
      // Doc stays below 51, so each word is three characters and a terminator. The two-digit
      // padding keeps byte order equal to document order, on which the expected list of the
      // fifty-term test depends.
      char word[8];
      std::snprintf(word, sizeof(word), "w%02u", doc);
      expansions.add_text(0, doc, std::string("hello ") + word);
    }
    // Segment 1: the typing cases.
    testing::WholeSegment typing("000000000000000000000000000000e1", 6);
    typing.add_text(0, 0, "hello world").add_text(0, 1, "hello big world").add_text(0, 2, "a b cat a b");
    typing.add_text(0, 3, "a b dog").add_text(0, 4, "world hello").add_text(0, 5, "hello wonder hello world");
    open({expansions, typing});
  }
  PhrasePrefixQuery prefix_query(std::vector<PhraseTerm> terms) const {
    return std::move(phrase_prefix_query_new(std::move(terms))).value();
  }
};

TEST_F(PrefixWeights, ExpandsOnlyTheFirstFiftyTermsInByteOrder) {
  auto weight = weight_of(prefix_query({at(0, "hello"), at(1, "w")}), true);
  std::vector<DocId> expected;
  for (DocId doc = 0; doc < 50; ++doc) expected.push_back(doc);
  EXPECT_EQ(docs(*weight, 0), expected);  // doc 50 is followed only by w50
  // The text does have "hello" followed by a word in w, but that word is the 51st in byte order
  // and past the expansion limit, so explain() must agree with the scorer.
  expect_error(weight->explain(segment(0), 50).error(), EngineErrorKind::InvalidArgument,
               "Document #(50) does not match");
}

TEST_F(PrefixWeights, OneTermPhraseMatchesTheNextWordWhateverTheBoost) {
  auto weight = weight_of(prefix_query({at(0, "hello"), at(1, "wo")}), true);
  const auto scored = matches(*weight, 1, 4.0f);
  ASSERT_EQ(scored.size(), 2u);
  // A phrase part of one term gives no phrase count to score, so the value stays 1 even under a
  // boost of 4.
  EXPECT_EQ(scored[0], (std::pair<DocId, Score>{0, 1.0f}));  // not "hello big world", nor "world hello"
  EXPECT_EQ(scored[1], (std::pair<DocId, Score>{5, 1.0f}));
  auto explanation = weight->explain(segment(1), 5);
  ASSERT_TRUE(explanation.ok());
  EXPECT_EQ(explanation->description, "Phrase Prefix Scorer");
  EXPECT_EQ(explanation->value, 1.0f);
  // The BM25 detail counts both hellos followed by a wo- word; the value stays 1.0.
  const std::vector<Term> hello{term_from_field_text(Field(0), "hello")};
  // The statistics cover "hello" alone; the prefix takes no part in them.
  auto model = bm25_model_for_terms(SearcherStatistics(*searcher_), hello);
  ASSERT_TRUE(model.ok());
  ASSERT_EQ(explanation->details.size(), 1u);
  // Doc 5 is "hello wonder hello world": 4 words, with 2 occurrences.
  EXPECT_EQ(explanation_tree_text(explanation->details[0]), explanation_tree_text(model->explain(4, 2)));
}

TEST_F(PrefixWeights, SeveralTermsScoreTheirExactPhraseCount) {
  const PhrasePrefixQuery query = prefix_query({at(0, "a"), at(1, "b"), at(2, "c")});
  auto weight = weight_of(query, true);
  // Doc 3, "a b dog", has the phrase but no word in c after it, so the prefix part is what rules
  // it out.
  EXPECT_EQ(docs(*weight, 1), (std::vector<DocId>{2}));
  const std::vector<Term> terms{query.phrase_terms()[0].term, query.phrase_terms()[1].term};
  auto model = bm25_model_for_terms(SearcherStatistics(*searcher_), terms);
  ASSERT_TRUE(model.ok());
  // Both "a b" count, though only the first is followed by a word starting with c.
  EXPECT_EQ(matches(*weight, 1)[0].second, model->score(5, 2));
  auto explanation = weight->explain(segment(1), 2);
  ASSERT_TRUE(explanation.ok());
  EXPECT_EQ(explanation->value, model->score(5, 2));
  ASSERT_EQ(explanation->details.size(), 1u);
  // The detail is built from the occurrences that the prefix follows, here the first "a b" alone,
  // so it shows a count of 1 while the value above comes from 2.
  EXPECT_EQ(explanation_tree_text(explanation->details[0]), explanation_tree_text(model->explain(5, 1)));
  // No word of this segment starts with x, so the prefix expands to nothing and the phrase alone
  // must not match.
  EXPECT_TRUE(docs(*weight_of(prefix_query({at(0, "a"), at(1, "b"), at(2, "x")}), false), 1).empty());

  // Seeking the current document again re-reads its positions to the same answer.
  auto scorer = weight->scorer(segment(1), 1.0f);
  ASSERT_TRUE(scorer.ok());
  ASSERT_EQ((*scorer)->doc(), 2u);
  EXPECT_EQ((*scorer)->seek(2), 2u);
  // A target behind the current document must leave the scorer where it is.
  EXPECT_EQ((*scorer)->seek(1), 2u);
  EXPECT_EQ((*scorer)->score(), model->score(5, 2));
  EXPECT_EQ((*scorer)->advance(), END_OF_DOCS);
}

TEST_F(PrefixWeights, SingleTermQueryIsALimitedTermRange) {
  // Field 1 records no positions: a lone prefix is still a plain term range.
  const PhrasePrefixQuery query = prefix_query({at(0, "wor", 1)});
  auto weight = weight_of(query, true);
  auto* range = dynamic_cast<TermRangeWeight*>(weight.get());
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->limit(), std::optional<uint64_t>(50));
  // The range runs from the prefix itself up to, but without, the prefix with its last byte raised
  // by one: "wor" to "wos" takes in exactly the keys that start with "wor".
  EXPECT_EQ(range->lower_bound().value, (std::vector<uint8_t>{'w', 'o', 'r'}));
  EXPECT_EQ(range->upper_bound().kind, ValueBound::Kind::Excluded);
  EXPECT_EQ(range->upper_bound().value, (std::vector<uint8_t>{'w', 'o', 's'}));

  auto on_body = weight_of(prefix_query({at(0, "wo")}), true);
  // As a plain range each match scores the boost, unlike the one-term phrase above, which stays at
  // 1. Doc 5 holds both wonder and world and is still listed once.
  for (const auto& [doc, score] : matches(*on_body, 1, 3.0f)) EXPECT_EQ(score, 3.0f);
  EXPECT_EQ(docs(*on_body, 1), (std::vector<DocId>{0, 1, 4, 5}));
}

}  // namespace
}  // namespace trovex
