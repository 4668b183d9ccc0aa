/*
 * Runs library search against small indexes whose documents are written out here, so expected ids,
 * counts and orders can be worked out by hand. One group sends the search command through the
 * harness and reads the JSON answer. Another calls build_library_query directly and compares the
 * debug text of the query, or its hits, with a query built by hand or an exhaustive walk. The rest
 * check the response text and the errors for absent fields. Many expectations rest on single words
 * of the sample documents, so a changed word there can shift results in several tests.
 */
#include "search/library_search.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/testing/command_harness.h"
#include "search/library_index.h"
#include "search/query_text.h"
#include "search/search_commands.h"
#include "search/testing/library_fixture.h"
#include "trovex/query/boolean_query.h"
#include "trovex/query/boosted_query.h"
#include "trovex/query/range_query.h"
#include "trovex/query/term_query.h"
#include "trovex/queryparser/query_parser.h"
#include "trovex/reader/searcher_provider.h"
#include "trovex/testing/exhaustive_search.h"

namespace lumenark::search {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing::LibraryDoc;
using testing::paragraph;
using testing::title_record;
using testing::verse;

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// 200 characters, 300 bytes: "é" takes two.
const std::string kBody200 = repeat("é", 100) + repeat("a", 100);

// The samples hold three title records, six sermon paragraphs and seven verses, and the totals 6
// and 7 expected of queries without words come from these counts. Two title records share the id
// 47-0412 so that a repeated id can be dropped, and the last two paragraphs carry their search
// word in the title alone.
std::vector<std::vector<LibraryDoc>> library() {
  return {
      {
          title_record("47-0412", "47-0412", "Faith Is The Substance"),
          title_record("47-0412", "47-0412", "Faith Substance"),
          title_record("53-0609", "53-0609", "Grace Abounding"),
          paragraph("47-0412-1", "47-0412", "Faith Is The Substance", "Faith and hope abide grace", "E-1"),
          paragraph("47-0412-2", "47-0412", "Faith Is The Substance", "Faith is the hope of grace", "E-2"),
          paragraph("53-0609-1", "53-0609", "Grace Abounding", "Love one another as grace gives"),
          paragraph("53-0609-2", "53-0609", "Grace Abounding", "grace came before faith"),
      },
      {
          verse("B-1", "John 3:16", "For God so loved the world that he gave grace"),
          verse("B-2", "1 Cor 13:13", "And now abideth faith hope charity"),
          verse("B-3", "John 14:27", "Peace I leave with you, my peace I give unto you, and joy"),
          verse("B-4", "Gal 5:22", "love, joy, peace, longsuffering, gentleness"),
          verse("B-5", "Rom 15:13", "Now the God of hope fill you with all joy and peace"),
          verse("B-6", "John 1:1", "In the beginning was the ΛΟΓΟΣ"),
          verse("B-7", "Col 1:11", "unto all patience and long-suffering with joyfulness"),
          paragraph("60-0101-1", "60-0101", "Longword Exactly", kBody200),
          paragraph("60-0101-2", "60-0101", "Longword Beyond", kBody200 + "b"),
      },
  };
}

// GoogleTest builds a new fixture object for each test, so every test gets its own harness and a
// freshly written index, and nothing one test does to the app state reaches the next.
class LibrarySearch : public ::testing::Test {
 protected:
  // The index has to be on disk before init_index is called, since that command loads it. A failed
  // load stops the test here with the command's own error, instead of as a run of puzzling
  // mismatches later.
  void SetUp() override {
    testing::write_library_index(fs::path(app().paths().resource_dir) / "prebuilt_index" / "search_index_v1",
                                 library());
    auto loaded = harness_.call("init_index");
    ASSERT_EQ(loaded.kind, shell::InvokeResponse::Kind::kJson) << loaded.error;
  }
  void TearDown() override { fs::remove_all(app().paths().home); }
  shell::App& app() { return harness_.app(); }

  // Keys in extra are written last, so they add arguments such as searchType or sermonId and would
  // replace query or mode if they bore those names. The raw response is returned, which lets a
  // test look at an error answer.
  shell::InvokeResponse call(const std::string& query, const std::string& mode, Json extra = Json::object()) {
    Json args = {{"query", query}, {"mode", mode}};
    for (auto& [key, value] : extra.items()) args[key] = value;
    return harness_.call("search", args);
  }
  // For queries that must succeed. The check is an EXPECT because GoogleTest's ASSERT macros
  // return without a value and cannot stand in a function that returns one.
  Json search(const std::string& query, const std::string& mode, Json extra = Json::object()) {
    auto answer = call(query, mode, std::move(extra));
    EXPECT_EQ(answer.kind, shell::InvokeResponse::Kind::kJson) << answer.error;
    return answer.json;
  }
  // Sorting makes the comparison blind to ranking, so tests about order read the results
  // themselves. Repeated ids are kept and would still show up as a mismatch.
  static std::vector<std::string> ids(const Json& answer) {
    std::vector<std::string> out;
    for (const Json& result : answer["results"]) out.push_back(result["id"]);
    std::sort(out.begin(), out.end());
    return out;
  }

  app::testing::CommandHarness harness_{register_search_commands};
};

using Ids = std::vector<std::string>;

TEST_F(LibrarySearch, EachCorpusSearchesItsOwnDocuments) {
  EXPECT_EQ(ids(search("grace", "sermon-content")), (Ids{"47-0412-1", "47-0412-2", "53-0609-1", "53-0609-2"}));
  EXPECT_EQ(ids(search("grace", "bible")), (Ids{"B-1"}));
  EXPECT_EQ(ids(search("grace", "")), (Ids{"47-0412-1", "47-0412-2", "53-0609-1", "53-0609-2", "B-1"}));
  // A mode that names no corpus is answered like the empty one, with sermons and Bible together.
  EXPECT_EQ(ids(search("grace", "anything")), ids(search("grace", "")));
  // Titles: the mixed corpus also finds a word of the title alone.
  EXPECT_EQ(ids(search("abounding", "mixed")), (Ids{"53-0609-1", "53-0609-2"}));
}

TEST_F(LibrarySearch, ResultRecordsKeepTheirKeyOrderAndNulls) {
  Json bible = search("charity", "bible");
  ASSERT_EQ(bible["results"].size(), 1u);
  // Comparing the whole dumped text pins the order of the keys and the explicit null, which
  // lookups by key would not notice.
  EXPECT_EQ(bible.dump(),
            R"({"results":[{"source":"Bible","title":"1 Cor 13:13","snippet":"And now abideth faith hope charity",)"
            R"("id":"B-2","location":"1 Cor 13:13","sermonCode":"","resultType":"bible","paragraphRef":null}],)"
            R"("totalCount":1})");
  Json sermon = search("gives", "sermon-content");
  ASSERT_EQ(sermon["results"].size(), 1u);
  const Json& hit = sermon["results"][0];
  EXPECT_EQ(hit["resultType"], "sermon-content");
  EXPECT_EQ(hit["sermonCode"], "53-0609");
  EXPECT_EQ(hit["location"], "Jeffersonville IN");
  // This paragraph was added without a reference, so the key stays in the record with null as its
  // value. The paragraph found by "abide" was given E-1.
  EXPECT_EQ(hit["paragraphRef"], nullptr);
  EXPECT_EQ(search("abide", "sermon-content")["results"][0]["paragraphRef"], "E-1");
}

TEST_F(LibrarySearch, SermonTitlesAnswerEachSermonOnceWithoutSnippets) {
  // Both titles stored under 47-0412 hold the two words, so two records match while one result is
  // left.
  Json titles = search("faith substance", "sermon-title");
  EXPECT_EQ(titles["totalCount"], 2u);  // counted before the repeated id is dropped
  ASSERT_EQ(titles["results"].size(), 1u);
  EXPECT_EQ(titles["results"][0]["id"], "47-0412");
  EXPECT_EQ(titles["results"][0]["snippet"], "");
  EXPECT_EQ(titles["results"][0]["resultType"], "sermon-title");
  // The code is sought beside the title.
  EXPECT_EQ(ids(search("53-0609", "sermon-title")), (Ids{"53-0609"}));
}

TEST_F(LibrarySearch, WordsPrefixesAndTheirOddForms) {
  const Ids graces = {"47-0412-1", "47-0412-2", "53-0609-1", "53-0609-2"};
  EXPECT_EQ(ids(search("GRA*", "sermon-content")), graces);
  EXPECT_EQ(ids(search("grac* ", "sermon-content")), graces);
  // Every word is required: 53-0609-1 has grace but no faith and falls out, while 53-0609-2 stays
  // although its words come in the other order.
  EXPECT_EQ(ids(search("faith gra*", "sermon-content")), (Ids{"47-0412-1", "47-0412-2", "53-0609-2"}));
  EXPECT_EQ(ids(search("faith hop*", "sermon-content")), (Ids{"47-0412-1", "47-0412-2"}));
  // Punctuation around a word is no part of it, as in the indexed text.
  EXPECT_EQ(ids(search("+grace", "sermon-content")), graces);
  EXPECT_EQ(ids(search("(Grace,", "sermon-content")), graces);
  // No words: the corpus filters alone.
  EXPECT_EQ(search("", "sermon-content")["totalCount"], 6u);
  // A query of white space counts as empty, so all seven verses match.
  EXPECT_EQ(search(" \t ", "bible")["totalCount"], 7u);
  // Stars alone leave no word at all.
  EXPECT_EQ(search("*", "bible")["totalCount"], 7u);
  // Each word is nothing but stars and is dropped, which leaves the six sermon paragraphs that the
  // filters let through.
  EXPECT_EQ(search("** *", "sermon-content")["totalCount"], 6u);
  // Words that give no index word are terms no document holds: nothing matches.
  for (const std::string& query : {std::string("** * ,"), std::string("?!"),
                                   std::string("\xF0\x9F\x99\x8F"), std::string(40, 'g'), "(" + std::string(45, 'g') + ")*"}) {
    // Every corpus is tried because each builds its word clauses over its own fields. If a word
    // without index words were simply skipped when it stands alone, the filters would match
    // everything and the totals would be 6 or 7 rather than 0. The runs of 40 and 45 letters show
    // that length alone can leave a word without an index word.
    for (const char* mode : {"sermon-title", "sermon-content", "bible", ""}) {
      const Json answer = search(query, mode);
      EXPECT_EQ(answer["totalCount"], 0u) << query << " in " << mode;
      EXPECT_TRUE(answer["results"].empty()) << query << " in " << mode;
    }
  }
  // Beside a word that gives one, such a word is left out as before.
  EXPECT_EQ(ids(search("grace ?!", "bible")), (Ids{"B-1"}));
}

TEST_F(LibrarySearch, WordsAreReadAsTheIndexReadTheText) {
  // Letter by letter, as the index lower-cased it: the capital sigma ends the word as σ, never ς.
  EXPECT_EQ(ids(search("ΛΟΓΟΣ", "bible")), (Ids{"B-6"}));
  EXPECT_EQ(ids(search("\xCE\xBB\xCE\xBF\xCE\xB3\xCE\xBF\xCF\x83", "bible")), (Ids{"B-6"}));
  // The hit's own words are read the same way, so the exact filter keeps it.
  EXPECT_EQ(ids(search("the ΛΟΓΟΣ", "bible", {{"searchType", "exact"}})), (Ids{"B-6"}));
  // A word of several index words is their exact phrase; starred, its last one is a prefix.
  EXPECT_EQ(ids(search("long-suffering", "bible")), (Ids{"B-7"}));
  EXPECT_EQ(ids(search("Long-Suff*", "")), (Ids{"B-7"}));
  // The two parts form a phrase, so their order counts: B-7 holds both words but not in this
  // sequence.
  EXPECT_EQ(search("suffering-long", "bible")["totalCount"], 0u);
  EXPECT_EQ(ids(search("patience long-suffering", "bible", {{"searchType", "exact"}})), (Ids{"B-7"}));
}

TEST_F(LibrarySearch, AQueryOfMoreThan32WordsIsRefused) {
  std::string words;
  // Repeats are counted too: 31 times grace plus faith makes 32 words, the largest query that is
  // accepted.
  for (int i = 0; i < 31; ++i) words += "grace ";
  EXPECT_EQ(call(words + "faith", "sermon-content").kind, shell::InvokeResponse::Kind::kJson);
  // The first query has 33 words. The last has only 32 between its spaces, but long-suffering
  // counts as two index words, which makes 31 + 2 = 33.
  for (const std::string& query : {words + "faith hope", repeat("a* ", 3333), words + "long-suffering"}) {
    auto answer = call(query, "sermon-content");
    EXPECT_EQ(answer.kind, shell::InvokeResponse::Kind::kError);
    EXPECT_EQ(answer.error, kQueryTooLong);
  }
}

TEST_F(LibrarySearch, SermonIdRestrictsEveryCorpus) {
  EXPECT_EQ(ids(search("grace", "sermon-content", {{"sermonId", "53-0609"}})), (Ids{"53-0609-1", "53-0609-2"}));
  EXPECT_EQ(ids(search("grace", "", {{"sermonId", "47-0412"}})), (Ids{"47-0412-1", "47-0412-2"}));
  // An empty sermonId and a null one both mean no restriction, so all four sermon paragraphs with
  // grace come back.
  EXPECT_EQ(ids(search("grace", "sermon-content", {{"sermonId", ""}})).size(), 4u);
  EXPECT_EQ(search("grace", "sermon-content", {{"sermonId", nullptr}})["totalCount"], 4u);
}

TEST_F(LibrarySearch, ExactModeDropsHitsWhoseWordsStandApart) {
  // Counting from faith, hope stands two words on in 47-0412-1 and three words on in 47-0412-2, so
  // the exact filter draws its line between these two distances.
  Json exact = search("faith hope", "sermon-content", {{"searchType", "exact"}});
  EXPECT_EQ(ids(exact), (Ids{"47-0412-1"}));  // "faith and hope"; "faith is the hope" is too loose
  // The total is taken from the index before the exact filter runs, so it may exceed the number of
  // results.
  EXPECT_EQ(exact["totalCount"], 2u);
  // The search type is compared with its case: "Exact" is not recognised and the query runs as an
  // ordinary one.
  EXPECT_EQ(ids(search("faith hope", "sermon-content", {{"searchType", "Exact"}})), (Ids{"47-0412-1", "47-0412-2"}));
  // One word never filters.
  EXPECT_EQ(ids(search("hope", "sermon-content", {{"searchType", "exact"}})).size(), 2u);
}

TEST_F(LibrarySearch, HitsAreOrderedByTheSpanOfTheirWords) {
  // Spans 4, 5 and none, whatever the scores say.
  Json answer = search("faith grace", "sermon-content");
  std::vector<std::string> order;
  for (const Json& result : answer["results"]) order.push_back(result["id"]);
  EXPECT_EQ(order, (Ids{"47-0412-1", "47-0412-2", "53-0609-2"}));

  // The Bible corpus keeps the collector's order, although the spans would order it otherwise.
  auto state = app().states().get<AppState>();
  const trovex::Index& index = state->index->index;
  const SearchFields f = lookup_search_fields(index.schema()).value();
  const SearchRequest request{"peace joy", "bible", std::nullopt, std::nullopt};
  auto provider = trovex::index_searcher_provider(index);
  ASSERT_TRUE(provider.ok());
  const trovex::Searcher searcher = trovex::searcher_provider_current(*provider);
  auto query = build_library_query(index, f, request);
  ASSERT_TRUE(query.ok());
  // The limit is the same kSearchLimit constant, and the hits come back ranked by the collector
  // before any reordering by span.
  auto found = trovex::searcher_search_top_and_count(searcher, **query, trovex::TopScoreCollector(kSearchLimit),
                                                     trovex::MatchCounter{});
  ASSERT_TRUE(found.ok());
  Ids collected, by_span;
  std::vector<std::pair<std::int64_t, std::string>> spans;
  for (const trovex::Hit& hit : found->hits) {
    auto document = trovex::searcher_doc(searcher, hit.doc);
    ASSERT_TRUE(document.ok());
    collected.push_back(first_text_value(*document, f.id));
    // In B-3 peace stands at words 0 and 6 and joy at 12, so its span is 6. B-4 and B-5 name joy
    // before peace and get no span, which puts B-3 first in by_span.
    spans.emplace_back(word_position_score({"peace", "joy"}, first_text_value(*document, f.body)), collected.back());
  }
  // A stable sort leaves B-4 and B-5, which tie, in the collector's order, as sort_hits_by_span
  // does.
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [span, id] : spans) by_span.push_back(id);
  ASSERT_EQ(collected.size(), 3u);
  // Guards the test itself: if the two orders were equal, the checks below would pass whichever
  // order the corpora used.
  ASSERT_NE(collected, by_span);
  Json bible = search("peace joy", "bible");
  Ids answered;
  for (const Json& result : bible["results"]) answered.push_back(result["id"]);
  EXPECT_EQ(answered, collected);
  // The mixed corpus orders the same hits by their spans.
  Json mixed = search("peace joy", "mixed");
  answered.clear();
  for (const Json& result : mixed["results"]) answered.push_back(result["id"]);
  EXPECT_EQ(answered, by_span);
}

TEST_F(LibrarySearch, SnippetFallsBackToTheFirst200Characters) {
  // "longword" occurs in the two titles and in neither body, so no word of the body can be marked
  // and the snippet falls back to the start of the text.
  Json answer = search("longword", "mixed");
  ASSERT_EQ(answer["results"].size(), 2u);
  std::map<std::string, std::string> snippets;
  for (const Json& result : answer["results"]) snippets[result["id"]] = result["snippet"];
  EXPECT_EQ(snippets["60-0101-1"], kBody200);
  // This body has 201 characters, so one is cut and the dots are added. The body of exactly 200
  // comes back whole and without dots, and a cut at 200 bytes would have shortened both.
  EXPECT_EQ(snippets["60-0101-2"], kBody200 + "...");
}

// Each expected query is put together by hand and compared as debug text, so the order of the
// clauses, their kinds, record levels, boosts and slops all have to agree, and not just the
// documents found.
TEST_F(LibrarySearch, ClausesFollowTheCorpusAndTheWords) {
  using trovex::BooleanClause;
  using trovex::ClauseKind;
  using trovex::RecordLevel;
  auto state = app().states().get<AppState>();
  const trovex::Index& index = state->index->index;
  const SearchFields f = lookup_search_fields(index.schema()).value();
  const trovex::QueryParser parser = trovex::query_parser_for_index(index, {f.body});
  auto term = [](trovex::Field field, const std::string& text, RecordLevel level) -> std::unique_ptr<trovex::Query> {
    return std::make_unique<trovex::TermQuery>(trovex::term_from_field_text(field, text), level);
  };
  // One query word becomes one Must clause around Should alternatives, one for each field: the
  // word has to occur, but any of the fields will do.
  auto group = [&](std::vector<std::unique_ptr<trovex::Query>> members) -> BooleanClause {
    std::vector<BooleanClause> shoulds;
    for (auto& member : members) shoulds.emplace_back(ClauseKind::Should, std::move(member));
    return {ClauseKind::Must, std::make_unique<trovex::BooleanQuery>(std::move(shoulds))};
  };
  // Even a single field keeps the inner BooleanQuery, because the debug text would show its
  // absence.
  auto word = [&](trovex::Field field, const std::string& text) {
    std::vector<std::unique_ptr<trovex::Query>> members;
    members.push_back(term(field, text, RecordLevel::WithFreqsAndPositions));
    return group(std::move(members));
  };
  // Phrases go through the query parser, whose only default field here is the body, so text
  // without a field name is sought there.
  auto phrase = [&](const std::string& text, float boost) {
    return std::make_unique<trovex::BoostedQuery>(trovex::query_parser_parse(parser, text).value(), boost);
  };
  // Filters come first in the clause list, and the source clause is left out when no source is
  // given. They use WithFreqs, while the word terms ask for positions as well.
  auto filters = [&](std::string_view doc_type, std::optional<std::string> source) {
    std::vector<BooleanClause> clauses;
    clauses.emplace_back(ClauseKind::Must, term(f.doc_type, std::string(doc_type), RecordLevel::WithFreqs));
    if (source) clauses.emplace_back(ClauseKind::Must, term(f.source, *source, RecordLevel::WithFreqs));
    return clauses;
  };
  auto built = [&](const std::string& query, const std::string& mode, std::optional<std::string> type = {}) {
    return build_library_query(index, f, SearchRequest{query, mode, type, std::nullopt}).value()->debug();
  };

  auto grace = filters("content", "Message");
  grace.push_back(word(f.body, "grace"));
  // Beside the Must clauses this Should phrase only raises the score of documents that hold it; it
  // excludes none.
  grace.emplace_back(ClauseKind::Should, phrase("\"grace\"~5", 2.0f));
  EXPECT_EQ(built("grace", "sermon-content"), trovex::BooleanQuery(std::move(grace)).debug());

  // The example of a prefix word after two whole ones, in exact mode.
  auto love = filters("content", "Message");
  love.push_back(word(f.body, "love"));
  love.push_back(word(f.body, "one"));
  // A prefix is sought as a half-open range of terms whose upper bound raises the last letter,
  // here h to i. "another" lies at or above "anoth" and below "anoti", so it falls inside.
  trovex::BoundsRange<trovex::Term> anoth{
      {trovex::Bound<trovex::Term>::Kind::Included, trovex::term_from_field_text(f.body, "anoth")},
      {trovex::Bound<trovex::Term>::Kind::Excluded, trovex::term_from_field_text(f.body, "anoti")}};
  std::vector<std::unique_ptr<trovex::Query>> range;
  range.push_back(std::make_unique<trovex::RangeQuery>(trovex::range_query_new(anoth).value()));
  love.push_back(group(std::move(range)));
  // In exact mode the phrase of whole words turns from Should into Must. The starred word is left
  // out of it, since only the beginning of that word is known.
  love.emplace_back(ClauseKind::Must, phrase("\"love one\"~5", 2.0f));
  // The second phrase takes in the typed part of the starred word, with a wider slop and a higher
  // boost, and stays optional because "anoth" need not be an indexed word itself.
  love.emplace_back(ClauseKind::Should, phrase("\"love one anoth\"~10", 5.0f));
  EXPECT_EQ(built("love one anoth*", "sermon-content", "exact"), trovex::BooleanQuery(std::move(love)).debug());

  // Titles: both per-word fields, no phrase, and the title clause refused by the raw title field.
  auto title = filters("metadata", "Message");
  std::vector<std::unique_ptr<trovex::Query>> both;
  // The word reaches the terms in lower case although the query has "Faith", and the code field is
  // asked for the same text as the title.
  both.push_back(term(f.title, "faith", RecordLevel::WithFreqsAndPositions));
  both.push_back(term(f.code, "faith", RecordLevel::WithFreqsAndPositions));
  title.push_back(group(std::move(both)));
  EXPECT_EQ(built("Faith", "sermon-title"), trovex::BooleanQuery(std::move(title)).debug());

  // The mixed corpus has no source filter; a starred word alone gives no phrase.
  auto mixed = filters("content", std::nullopt);
  std::vector<std::unique_ptr<trovex::Query>> ranges;
  // Each field gets a range of its own, title before body, and the bounds run from "grac" up to
  // but not including "grad".
  for (trovex::Field field : {f.title, f.body}) {
    trovex::BoundsRange<trovex::Term> grac{
        {trovex::Bound<trovex::Term>::Kind::Included, trovex::term_from_field_text(field, "grac")},
        {trovex::Bound<trovex::Term>::Kind::Excluded, trovex::term_from_field_text(field, "grad")}};
    ranges.push_back(std::make_unique<trovex::RangeQuery>(trovex::range_query_new(grac).value()));
  }
  mixed.push_back(group(std::move(ranges)));
  EXPECT_EQ(built("grac*", ""), trovex::BooleanQuery(std::move(mixed)).debug());
}

TEST_F(LibrarySearch, QuotesAndBackslashesInWordsStayInsideThePhrase) {
  auto state = app().states().get<AppState>();
  const trovex::Index& index = state->index->index;
  const SearchFields f = lookup_search_fields(index.schema()).value();
  const trovex::QueryParser parser = trovex::query_parser_for_index(index, {f.body});
  // Unescaped, these texts would close the phrase early and add clauses of their own.
  const std::pair<const char*, const char*> cases[] = {
      {"faith\" hope", "\"faith hope\"~5"},
      {"faith\\\" title:x hope", "\"faith title x hope\"~5"},
      {"faith \"OR\" hope", "\"faith or hope\"~5"},
  };
  // The marks separate words and are not read as syntax: title:x turns into the plain words title
  // and x, and the quoted OR becomes the word or, not an operator.
  for (const auto& [query, phrase] : cases) {
    const std::string debug =
        build_library_query(index, f, SearchRequest{query, "sermon-content", {}, {}}).value()->debug();
    // The phrase is the last clause, so the text from the last Should onwards is the phrase plus
    // the end of the outer query. A clause added by the query text would break the match.
    const std::string last = debug.substr(debug.rfind("(Should, "));
    auto expected = trovex::query_parser_parse(parser, phrase);
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(last, "(Should, " + trovex::BoostedQuery(std::move(expected).value(), 2.0f).debug() + ")], "
                    "minimum_number_should_match: 0 }") << query;
  }
  // In exact mode the phrase is a required clause, so the same text is also sent through the whole
  // command, which has to answer rather than report a parse error.
  auto answer = call("faith\" hope", "sermon-content", {{"searchType", "exact"}});
  EXPECT_EQ(answer.kind, shell::InvokeResponse::Kind::kJson) << answer.error;
}

TEST_F(LibrarySearch, SermonSnippetsMarkTheQueryWords) {
  Json answer = search("gives", "sermon-content");
  ASSERT_EQ(answer["results"].size(), 1u);
  EXPECT_EQ(answer["results"][0]["snippet"], "Love one another as grace <b>gives</b>");
}

// Two segments written by the fixture writer, whose filter fields are kept without frequencies:
// 50 long titles and paragraphs, then one short title ("He Said", B0) that ranks first once the
// first segment has set the floor.
std::vector<std::vector<LibraryDoc>> floor_library() {
  const char* const sentences[] = {
      "and he said unto them go ye into all the world",
      "he said the word of the lord came unto him",
      "and the lord said unto moses go in unto pharaoh",
      "for god so loved the world that he gave his son",
      "and he said i am the way the truth and the life",
      "he that hath ears to hear let him hear what he said",
      "the world was made by him and the world knew him not",
      "and it came to pass when he had said these things",
      "said he then unto them go",
      "go ye therefore and teach all nations",
  };
  std::vector<std::vector<LibraryDoc>> segments(2);
  // Fifty equal titles fill a top 50 completely, so the collector already has a lowest score to
  // beat when it reaches the second segment.
  for (int i = 0; i < 50; ++i) {
    const std::string id = "A" + std::to_string(i);
    segments[0].push_back(title_record(id, id, "And He Said Unto Them Go Ye Into All The World"));
  }
  segments[1].push_back(title_record("B0", "B0", "He Said"));
  for (int s = 0; s < 2; ++s) {
    // In both segments even numbers become sermon paragraphs and odd ones verses, five of each, so
    // both content corpora have matches on either side of the segment border.
    for (int i = 0; i < 10; ++i) {
      const std::string n = std::to_string(s) + "-" + std::to_string(i);
      // The second segment starts three sentences further on, and numbers 0, 3, 6 and 9 get a
      // longer ending, so equal sentences also occur in bodies of different length.
      const std::string body = std::string(sentences[(i + 3 * s) % 10]) + (i % 3 == 0 ? " and so on and so on" : "");
      segments[s].push_back(i % 2 == 0 ? paragraph("P" + n, "C" + n, "Sermon " + n, body) : verse("V" + n, "Book " + n, body));
    }
  }
  return segments;
}

// The searcher's pruned answer against every segment's exhaustive walk merged: documents, order,
// score bits and count.
void expect_exhaustive_answer(const trovex::Searcher& searcher, const trovex::Query& query, std::uint64_t top_n,
                              const std::string& label) {
  // A failed ASSERT leaves only this helper and the caller goes on with its next case, so the
  // label has to say which query went wrong. The count must not depend on top_n, although the list
  // of hits does.
  auto found = searcher.search_top_and_count(query, trovex::TopScoreCollector(top_n), trovex::MatchCounter{});
  ASSERT_TRUE(found.ok()) << label;
  auto expected = trovex::testing::exhaustive_top_and_count(searcher, query, top_n);
  ASSERT_TRUE(expected.ok()) << label;
  EXPECT_EQ(trovex::testing::hit_texts(found->hits), trovex::testing::hit_texts(expected->hits)) << label << " top " << top_n;
  EXPECT_EQ(found->count, expected->count) << label << " top " << top_n;
}

TEST(LibrarySearchPruning, EveryCorpusAnswersTheExhaustiveHitsAfterAnEarlierSegmentSetTheFloor) {
  // The process id keeps test processes that run at the same time out of each other's folder, and
  // clearing it first keeps leftover files out of the new index.
  const fs::path folder = fs::temp_directory_path() / ("lumenark-floor-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  testing::write_library_index(folder, floor_library());
  auto index = open_search_index(folder);
  ASSERT_TRUE(index.ok()) << index.error().display();
  trovex::SearcherProviderConfig config(*index);
  config.reload_mode = trovex::ReloadMode::OnRequest;
  auto provider = trovex::SearcherProvider::create(std::move(config));
  ASSERT_TRUE(provider.ok());
  const trovex::Searcher searcher = provider->current();

  // The short title is the best of all 51.
  auto said = search_with_searcher(searcher, SearchRequest{"said", "sermon-title", std::nullopt, std::nullopt});
  ASSERT_TRUE(said.ok()) << said.message();
  // The count covers all 50 long titles and the short one, while the list stops at 50, so one of
  // the long titles is missing from it.
  EXPECT_EQ(said->total_count, 51u);
  ASSERT_EQ(said->results.size(), 50u);
  EXPECT_EQ(said->results[0].id, "B0");

  auto fields = lookup_search_fields(searcher.schema());
  ASSERT_TRUE(fields.ok());
  for (const char* mode : {"sermon-title", "sermon-content", "bible", "mixed"}) {
    for (const char* text : {"said", "he said", "he", "go ye", "the world", "and the*", "said unto them"}) {
      for (const char* type : {"", "exact"}) {
        // The search type is passed as an empty string here, not as an absent value, and the
        // sermon id is left unset.
        const SearchRequest request{text, mode, std::string(type), std::nullopt};
        auto query = build_library_query(searcher.index(), *fields, request);
        ASSERT_TRUE(query.ok());
        // Small limits fill the collector early and raise its floor soon, while 50 is the size a
        // real answer uses. Four corpora, seven texts, two types and three limits make 168
        // comparisons.
        for (std::uint64_t top_n : {1u, 7u, 50u}) {
          expect_exhaustive_answer(searcher, **query, top_n, std::string(mode) + " \"" + text + "\" " + type);
        }
      }
    }
  }
  fs::remove_all(folder);
}

TEST(SearchResponseText, IsTheAnswerInItsKeyOrderWithNullsAndEscapes) {
  SearchResponse response;
  // The total is far above the two results on purpose: the text has to carry the stored number and
  // not the length of the list.
  response.total_count = 249574;
  response.results.push_back({"Bible", "Gen 1:1", "In the <b>beginning</b>", "B-1", "Gen 1:1", "", "bible", std::nullopt});
  response.results.push_back({"Sermon", "The \"Quoted\" \\ title\n", "caf\xc3\xa9 \xe2\x80\x94 \x01", "47-0412-1",
                              std::nullopt, std::nullopt, "sermon-content", "E-1"});
  const std::string first =
      R"({"source":"Bible","title":"Gen 1:1","snippet":"In the <b>beginning</b>","id":"B-1","location":"Gen 1:1",)"
      R"("sermonCode":"","resultType":"bible","paragraphRef":null})";
  // The snippet is inserted as it stands, so callers pass it already escaped as JSON.
  const auto second = [](const std::string& snippet) {
    return R"({"source":"Sermon","title":"The \"Quoted\" \\ title\n","snippet":")" + snippet +
           R"(","id":"47-0412-1","location":null,"sermonCode":null,"resultType":"sermon-content","paragraphRef":"E-1"})";
  };
  EXPECT_EQ(search_response_text(response, Json::error_handler_t::strict),
            R"({"results":[)" + first + "," + second("caf\xc3\xa9 \xe2\x80\x94 \\u0001") + R"(],"totalCount":249574})");
  EXPECT_EQ(search_response_text(SearchResponse{}, Json::error_handler_t::strict), R"({"results":[],"totalCount":0})");
  // Ill-formed text: replaced for viewers, refused for the page.
  response.results[1].snippet = "cut \xe2\x82";
  // The text ends after two bytes of a three-byte character, and the pair is replaced by a single
  // U+FFFD. The rest of the answer is unchanged.
  EXPECT_EQ(search_response_text(response, Json::error_handler_t::replace),
            R"({"results":[)" + first + "," + second("cut \xef\xbf\xbd") + R"(],"totalCount":249574})");
  EXPECT_THROW(search_response_text(response, Json::error_handler_t::strict), Json::type_error);
}

TEST(LibrarySearchErrors, MissingFieldsAreNamedInLookupOrder) {
  struct Case {
    std::vector<std::string> fields;
    std::string error;
  };
  // Each name to drop must be in the installed list, because erasing the end iterator that find
  // returns for an unknown name is undefined behaviour.
  auto without = [](std::vector<std::string> drop) {
    auto fields = testing::installed_field_names();
    for (const auto& name : drop) fields.erase(std::find(fields.begin(), fields.end(), name));
    return fields;
  };
  // With title and doc_type both gone the error names title, which shows that title is looked up
  // first. An empty error marks fields that search can do without.
  const Case cases[] = {
      {without({"doc_type"}), "Field 'doc_type' not found. Please re-index."},
      {without({"title", "doc_type"}), "Field 'title' not found"},
      {without({"body"}), "Field 'body' not found"},
      {without({"source"}), "Field 'source' not found"},
      {without({"id"}), "Field 'id' not found"},
      {without({"code"}), "Field 'code' not found"},
      {without({"location"}), "Field 'location' not found"},
      {without({"paragraph_ref", "title_raw"}), ""},
  };
  for (const Case& c : cases) {
    trovex::testing::TempDir dir;
    testing::write_library_index(dir.path() / "index",
                                 {{paragraph("p", "c", "Grace", "grace", "E-9"), title_record("t", "c", "Grace")}},
                                 c.fields);
    auto opened = open_search_index(dir.path() / "index");
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    // The state is filled by hand, so no harness or init_index takes part and the error comes
    // straight from run_search.
    AppState state;
    state.index = std::make_shared<LoadedIndex>(std::move(opened).value());
    auto answer = run_search(state, "grace", "sermon-content", std::nullopt, std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(answer.ok()) << answer.message();
      ASSERT_EQ(answer->results.size(), 1u);
      // The paragraph was written with E-9, but the index has no field to keep it in, so the
      // reference is absent instead of causing an error.
      EXPECT_EQ(answer->results[0].paragraph_ref, std::nullopt);
      EXPECT_TRUE(run_search(state, "grace", "sermon-title", std::nullopt, std::nullopt).ok());
    } else {
      // A search that succeeds against expectation turns into the empty string, which differs from
      // the expected error and fails the case.
      EXPECT_EQ(answer.ok() ? "" : answer.message(), c.error);
    }
  }
}

}  // namespace
}  // namespace lumenark::search
