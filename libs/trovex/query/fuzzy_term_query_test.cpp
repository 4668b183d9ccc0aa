/*
 * Runs the fuzzy query against one small segment in which each document holds one term, so a
 * document id tells which term matched. fuzzy() builds and binds a query, and matching_terms()
 * walks its scorer and gives back the matched terms. Other tests cover refused terms,
 * explanations, debug text, builders shared between threads and the value type of JSON terms.
 */
#include "trovex/query/fuzzy_term_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "trovex/reader/segment_reader.h"
#include "trovex/schema/schema.h"
#include "trovex/testing/index_fixture.h"
#include "trovex/testing/segment_writer.h"

namespace trovex {
namespace {

// One term per document of field 0; the last two keys are JSON keys of the paths p and q.
const std::vector<std::string> kTerms = {"abc", "abd", "ab", "abcd", "xyz", "cab", "acb", "abcdef",
                                         std::string("p\0sabc", 6), std::string("q\0sabc", 6)};

// Builds the index on the first call and keeps the reader for the rest of the run. Document n
// holds kTerms[n], the mapping matching_terms relies on to turn ids back into terms.
const SegmentReader& segment() {
  static const SegmentReader reader = [] {
    // Static, so that the fixture outlives this initializer; its construction ends before the
    // reader's, so it is also destroyed after the reader.
    static testing::IndexFixture fixture;
    fixture.schema_json("[" + testing::text_field_json("body") + "]");
    testing::WholeSegment seg("000000000000000000000000000000f1", static_cast<uint32_t>(kTerms.size()));
    for (uint32_t doc = 0; doc < kTerms.size(); ++doc) seg.add_term(0, kTerms[doc], {doc});
    fixture.add_segment(seg.store_documents(false).build());
    fixture.write();
    Index index = Index::open_in_dir(fixture.path()).value();
    return SegmentReader::open(index.segment(index.read_meta_file().value().at(0))).value();
  }();
  return reader;
}

// Has no fields; the tests need a schema only to make a disabled ScoringMode, which the fuzzy
// weight ignores.
Schema body_schema() {
  SchemaBuilder builder;
  return std::move(builder).build();
}

// Every hit must score exactly the boost. Sorting replaces document order with byte order, so
// expected lists are written sorted: abcd comes before abd.
std::vector<std::string> matching_terms(const Weight& weight, Score boost = 1.0f) {
  std::unique_ptr<Scorer> scorer = weight.scorer(segment(), boost).value();
  std::vector<std::string> terms;
  for (DocId doc = scorer->doc(); doc != END_OF_DOCS; doc = scorer->advance()) {
    EXPECT_EQ(scorer->score(), boost);
    terms.push_back(kTerms[doc]);
  }
  std::sort(terms.begin(), terms.end());
  return terms;
}

std::vector<std::string> fuzzy(const std::string& text, uint8_t distance, bool transposition, bool prefix) {
  const Schema schema = body_schema();
  FuzzyTermQuery query(term_from_field_text(Field(0), text), distance, transposition, prefix);
  return matching_terms(*query.weight(ScoringMode::disabled(schema)).value());
}

using Terms = std::vector<std::string>;

// With transposition, acb is one swap from abc; without it, two edits. cab takes two as well: drop
// the leading c, then append one. abcdef, xyz and both JSON keys are three edits away, beyond the
// largest distance here; abcdef is found only in prefix mode, where it just has to begin with abc.
TEST(FuzzyTermQuery, MatchesTermsWithinTheDistance) {
  EXPECT_EQ(fuzzy("abc", 1, true, false), (Terms{"ab", "abc", "abcd", "abd", "acb"}));
  EXPECT_EQ(fuzzy("abc", 1, false, false), (Terms{"ab", "abc", "abcd", "abd"}));
  EXPECT_EQ(fuzzy("abc", 0, false, true), (Terms{"abc", "abcd", "abcdef"}));
  EXPECT_EQ(fuzzy("abc", 0, true, false), (Terms{"abc"}));
  EXPECT_EQ(fuzzy("abc", 2, false, false), (Terms{"ab", "abc", "abcd", "abd", "acb", "cab"}));
}

// The payload is p, 0, the string code and abd. Document 8 differs from it only in the last byte,
// one substitution.
TEST(FuzzyTermQuery, JsonTermIsBoundToItsPath) {
  Term term = json_term_prefix(Field(0), "p", false);
  term.append_byte(static_cast<uint8_t>(TermType::Str));
  term.append_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("abd"), 3));
  FuzzyTermQuery query(term, 1, true, false);
  std::unique_ptr<AutomatonMatchWeight> weight = query.automaton_weight(fst::process_levenshtein_builders()).value();
  ASSERT_TRUE(weight->json_path_prefix().has_value());
  EXPECT_EQ(*weight->json_path_prefix(), (std::vector<uint8_t>{'p', 0}));
  // "q\0sabc" is as near but lies under another path.
  EXPECT_EQ(matching_terms(*weight), (Terms{kTerms[8]}));
}

TEST(FuzzyTermQuery, RefusesWhatItCannotMatch) {
  const Schema schema = body_schema();
  Term json_u64 = json_term_prefix(Field(0), "n", false);
  json_u64.append_byte(static_cast<uint8_t>(TermType::U64));
  for (int i = 0; i < 8; ++i) json_u64.append_byte(i == 7 ? 5 : 0);
  Term json_bad = json_term_prefix(Field(0), "n", false);
  json_bad.append_byte(static_cast<uint8_t>(TermType::Str));
  // 0xFF cannot occur in UTF-8. The code before it says string, so the type check passes and the
  // UTF-8 check is the one that refuses.
  json_bad.append_byte(0xFF);
  const uint8_t bad[] = {0xFF, 0xFE};
  struct Case {
    FuzzyTermQuery query;
    std::string text;
  } cases[] = {
      {FuzzyTermQuery(term_from_field_text(Field(0), "abc"), 3, false, false),
       "Levenshtein distance of 3 is not allowed. Choose a value less than 3"},
      {FuzzyTermQuery(term_from_field_u64(Field(0), 5), 1, false, false), "The fuzzy term query requires a string term."},
      {FuzzyTermQuery(term_from_typed_bytes(TermType::Str, Field(0), bad), 1, false, false),
       "The fuzzy term query requires a string term."},
      {FuzzyTermQuery(json_u64, 1, false, false),
       "The fuzzy term query requires a string path type for a json term. Found U64"},
      {FuzzyTermQuery(json_bad, 1, false, false), "Failed to convert json term value bytes to utf8 string."},
  };
  for (const Case& c : cases) {
    Result<std::unique_ptr<Weight>> weight = c.query.weight(ScoringMode::disabled(schema));
    ASSERT_FALSE(weight.ok()) << c.text;
    EXPECT_EQ(weight.error().kind(), EngineErrorKind::InvalidArgument);
    EXPECT_NE(weight.error().display().find(c.text), std::string::npos) << weight.error().display();
  }
}

// Four terms lie within one edit: documents 0 to 3. Document 4 is xyz, no match, so explaining it
// is an error. The boost of 2 goes to the scorer alone; explain takes none and reports 1.
TEST(FuzzyTermQuery, ScoresTheBoostAndExplainsWithOne) {
  const Schema schema = body_schema();
  FuzzyTermQuery query(term_from_field_text(Field(0), "abc"), 1, false, false);
  std::unique_ptr<Weight> weight = query.weight(ScoringMode::disabled(schema)).value();
  EXPECT_EQ(matching_terms(*weight, 2.0f).size(), 4u);
  const ScoreExplanation explanation = weight->explain(segment(), 0).value();
  EXPECT_EQ(explanation.description, "AutomatonScorer");
  EXPECT_EQ(explanation.value, 1.0f);
  Result<ScoreExplanation> missing = weight->explain(segment(), 4);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().display().find("Document does not exist"), std::string::npos);
  EXPECT_EQ(weight->count(segment()).value(), 4u);
}

TEST(FuzzyTermQuery, DebugTextAndNoVisitedTerms) {
  FuzzyTermQuery query(term_from_field_text(Field(0), "abc"), 1, true, false);
  EXPECT_EQ(query.debug(), "FuzzyTermQuery { term: " + query.term().debug() +
                               ", distance: 1, transposition_cost_one: true, prefix: false }");
  bool visited = false;
  query.visit_terms([&](const Term&, bool) { visited = true; });
  EXPECT_FALSE(visited);
  EXPECT_EQ(query.clone_boxed()->debug(), query.debug());
}

std::atomic<int> g_builders_made{0};
fst::LevenshteinAutomatonBuilder counting_factory(uint8_t distance, bool transposition) {
  ++g_builders_made;
  // Holds the first build open long enough for other threads to arrive while it is still running.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fst::levenshtein_builder_new(distance, transposition);
}

// All threads share one query and one slots object and want the same pair (2, true), so racing
// calls must end up with a single builder.
TEST(FuzzyTermQuery, EightThreadsBindingOnePairMakeOneBuilder) {
  fst::LevenshteinBuilderSlots slots(counting_factory);
  const FuzzyTermQuery query(term_from_field_text(Field(0), "abc"), 2, true, false);
  std::atomic<int> bound{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (query.automaton_weight(slots).ok()) ++bound;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bound.load(), 8);
  EXPECT_EQ(g_builders_made.load(), 1);
}

// The two empty results come from different exits: the text term is turned away by its type, the
// bytes a, b for lack of a 0 byte.
TEST(TermJsonValueType, ReadsTheCodeAfterThePath) {
  Term json = json_term_prefix(Field(0), "a", false);
  json.append_byte(static_cast<uint8_t>(TermType::Bool));
  json.append_byte(1);
  EXPECT_EQ(term_json_value_type(json), TermType::Bool);
  EXPECT_EQ(term_json_value_type(term_from_field_text(Field(0), "a")), std::nullopt);
  const uint8_t no_zero[] = {'a', 'b'};
  EXPECT_EQ(term_json_value_type(term_from_typed_bytes(TermType::Json, Field(0), no_zero)), std::nullopt);
}

}  // namespace
}  // namespace trovex
