// The boolean weight's pruned top-and-count path against the exhaustive one (every matching
// document scored through for_each), on paragraphs of natural sentences, with queries shaped as
// the library search builds them: two filters, one Must group per word, phrase clauses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <span>

#include "trovex/collector/top_score_collector.h"
#include "trovex/query/boolean_query.h"
#include "trovex/query/boosted_query.h"
#include "trovex/query/phrase_query.h"
#include "trovex/query/phrase_scorer.h"
#include "trovex/query/query_test_fixture.h"
#include "trovex/query/range_query.h"
#include "trovex/query/term_query.h"
#include "trovex/testing/exhaustive_search.h"
#include "trovex/testing/installed_schema.h"
#include "trovex/testing/segment_writer.h"

namespace trovex {
namespace {

enum : uint32_t { kTitle = 0, kBody = 2, kSource = 3, kDocType = 7 };

// Plain sentences with the spread of real text: a few words in nearly every sentence, pairs
// that recur, and words met once.
const char* const kSentences[] = {
    "and the lord spake unto moses saying",
    "in the beginning was the word and the word was with god",
    "and he said unto them go ye into all the world",
    "the lord is my shepherd i shall not want",
    "and they went out and the lord was with them",
    "for the word of the lord is right and all his works are done in truth",
    "and it came to pass that the people heard the word",
    "blessed are the meek for they shall inherit the earth",
    "and the name of the city was called after the name of his son",
    "he that hath ears to hear let him hear",
    "and the lord said unto him arise and go into the city",
    "the heavens declare the glory of god and the firmament sheweth his handywork",
    "and they that were with him marvelled at the word",
    "in my father's house are many mansions",
    "and the spirit of god moved upon the face of the waters",
    "the grass withereth the flower fadeth but the word of our god shall stand",
    "and he took the book and opened it and read in the audience of the people",
    "be still and know that i am god",
    "and the lord shall be king over all the earth in that day",
    "a soft answer turneth away wrath",
    "and they came unto the mount of the lord",
    "the lord bless thee and keep thee",
    "and of his fulness have all we received and grace for grace",
    "and the people rejoiced for the lord had done great things for them",
};

// 3 segments of paragraphs of 1-5 consecutive sentences: one verse in eleven ("Bible"), a
// title record without body in three hundred, the rest sermon paragraphs; some paragraphs repeat,
// so equal scores occur. Segment 1 has deletions.
const Searcher& searcher() {
  static testing::IndexFixture fixture;
  static const Searcher opened = [] {
    fixture.schema_json(testing::installed_schema_json());
    std::mt19937 random(42);
    const size_t n = std::size(kSentences);
    uint64_t serial = 0;
    for (uint32_t ordinal = 0; ordinal < 3; ++ordinal) {
      const uint32_t max_doc = 1400 + 300 * ordinal;
      char id[33];
      std::snprintf(id, sizeof id, "%032x", 0xc0de00u + ordinal);
      testing::WholeSegment segment(id, max_doc);
      segment.store_documents(false);
      for (uint32_t f : {kSource, kDocType}) segment.field_record(f, RecordLevel::Basic);
      std::map<uint32_t, std::map<std::string, std::vector<uint32_t>>> raw;
      for (uint32_t doc = 0; doc < max_doc; ++doc, ++serial) {
        const bool bible = serial % 11 == 5;
        const bool title = !bible && serial % 300 == 7;
        if (!title) {
          const size_t first = random() % n;
          const size_t length = 1 + random() % 5;
          std::string body;
          for (size_t k = first; k < std::min(n, first + length); ++k) body += std::string(body.empty() ? "" : " ") + kSentences[k];
          segment.add_text(kBody, doc, body);
        }
        segment.add_text(kTitle, doc, "sermon " + std::to_string(serial / 270));
        raw[kSource][bible ? "Bible" : "Message"].push_back(doc);
        raw[kDocType][title ? "metadata" : "content"].push_back(doc);
      }
      for (auto& [field, terms] : raw) {
        for (auto& [text, docs] : terms) segment.add_term(field, text, docs);
      }
      if (ordinal == 1) segment.delete_docs({0, 3, 100, 101, 102, 700, max_doc - 1}, 9);
      fixture.add_segment(segment.build());
    }
    fixture.write();
    return testing::open_fixture_searcher(fixture).value();
  }();
  return opened;
}

// Two segments of very different paragraph lengths, written with the block maxima other index
// writers store: each block's best pair under BM25 with the segment's own average length. In the
// first, of one-sentence paragraphs with a long one now and then, that pair is a short paragraph;
// under the searcher's far larger average (the second segment's paragraphs are all long) the long
// paragraph of the block, with its many repeats, scores above it.
const Searcher& best_pair_searcher() {
  static testing::IndexFixture fixture;
  static const Searcher opened = [] {
    fixture.schema_json(testing::installed_schema_json());
    std::mt19937 random(7);
    const size_t n = std::size(kSentences);
    for (uint32_t ordinal = 0; ordinal < 2; ++ordinal) {
      const uint32_t max_doc = ordinal == 0 ? 1500 : 400;
      char id[33];
      std::snprintf(id, sizeof id, "%032x", 0xbe57u + ordinal);
      testing::WholeSegment segment(id, max_doc);
      segment.store_documents(false).best_pair_block_maxima();
      for (uint32_t f : {kSource, kDocType}) segment.field_record(f, RecordLevel::Basic);
      std::vector<uint32_t> all(max_doc);
      for (uint32_t doc = 0; doc < max_doc; ++doc) {
        all[doc] = doc;
        const size_t length = ordinal == 0 && doc % 41 != 20 ? 1 : 20 + random() % 10;
        std::string body;
        for (size_t k = 0; k < length; ++k) body += std::string(body.empty() ? "" : " ") + kSentences[random() % n];
        segment.add_text(kBody, doc, body);
        segment.add_text(kTitle, doc, "sermon");
      }
      segment.add_term(kSource, "Message", all);
      segment.add_term(kDocType, "content", all);
      fixture.add_segment(segment.build());
    }
    fixture.write();
    return testing::open_fixture_searcher(fixture).value();
  }();
  return opened;
}

Term body_term(const std::string& word) { return term_from_field_text(Field(kBody), word); }

std::unique_ptr<Query> phrase(const std::vector<std::string>& words, uint32_t slop, float boost) {
  if (words.size() == 1) {
    return std::make_unique<BoostedQuery>(
        std::make_unique<TermQuery>(body_term(words[0]), RecordLevel::WithFreqsAndPositions), boost);
  }
  std::vector<PhraseTerm> terms;
  for (size_t i = 0; i < words.size(); ++i) terms.push_back({i, body_term(words[i])});
  return std::make_unique<BoostedQuery>(std::make_unique<PhraseQuery>(phrase_query_new(terms, slop).value()), boost);
}

// As the library search builds a sermon-content query: a last word ending in "*" is a prefix.
std::unique_ptr<Query> library_query(std::vector<std::string> words, bool exact, float phrase_boost = 2.0f) {
  std::vector<BooleanClause> clauses;
  clauses.emplace_back(ClauseKind::Must, std::make_unique<TermQuery>(term_from_field_text(Field(kDocType), "content"),
                                                                     RecordLevel::WithFreqs));
  clauses.emplace_back(ClauseKind::Must, std::make_unique<TermQuery>(term_from_field_text(Field(kSource), "Message"),
                                                                     RecordLevel::WithFreqs));
  const bool starred = words.back().back() == '*';
  if (starred) words.back().pop_back();
  for (size_t i = 0; i < words.size(); ++i) {
    std::vector<BooleanClause> group;
    if (starred && i + 1 == words.size()) {
      std::string upper = words[i];
      ++upper.back();
      group.emplace_back(ClauseKind::Should, std::make_unique<RangeQuery>(
                                                 range_query_new({{Bound<Term>::Kind::Included, body_term(words[i])},
                                                                  {Bound<Term>::Kind::Excluded, body_term(upper)}})
                                                     .value()));
    } else {
      group.emplace_back(ClauseKind::Should,
                         std::make_unique<TermQuery>(body_term(words[i]), RecordLevel::WithFreqsAndPositions));
    }
    clauses.emplace_back(ClauseKind::Must, std::make_unique<BooleanQuery>(std::move(group)));
  }
  std::vector<std::string> first(words.begin(), words.end() - (starred && words.size() > 1 ? 1 : 0));
  if (!(starred && words.size() == 1)) clauses.emplace_back(exact ? ClauseKind::Must : ClauseKind::Should, phrase(first, 5, phrase_boost));
  if (starred && words.size() > 1) clauses.emplace_back(ClauseKind::Should, phrase(words, 10, 5.0f));
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

struct SegmentResult {
  std::vector<std::pair<DocId, uint32_t>> hits;  // document and score bits, in ranking order
  uint64_t count = 0;
  uint64_t offered = 0;  // documents handed to the collector
};

SegmentResult collect(const Weight& weight, const SegmentReader& reader, uint32_t ordinal, uint64_t top_n,
                      bool exhaustive) {
  const StoredBitset* alive = reader.alive_bitset() ? &reader.alive_bitset()->bitset() : nullptr;
  TopAndCountSegmentCollector collector(TopScoreCollector(top_n), ordinal, nullptr);
  SegmentResult result;
  const auto offer = [&](DocId doc, Score score) {
    ++result.offered;
    collector.offer(doc, score);
  };
  auto count = exhaustive ? weight.Weight::for_each_top_candidate(reader, alive, top_n, offer)
                          : weight.for_each_top_candidate(reader, alive, top_n, offer);
  EXPECT_TRUE(count.ok());
  auto [hits, ignored] = std::move(collector).finish();
  result.count = count.ok() ? *count : 0;
  for (const Hit& hit : hits) {
    uint32_t bits = 0;
    std::memcpy(&bits, &hit.score, sizeof bits);
    result.hits.emplace_back(hit.doc.doc, bits);
  }
  return result;
}

struct Case {
  std::vector<std::string> words;
  bool exact;
  float phrase_boost = 2.0f;
};

// Every case on every segment, pruned and exhaustive, for top 1, 7 and 50: the same hits, score
// bits and counts. Answers the documents each path offered to the collector, in all.
std::pair<uint64_t, uint64_t> compare_paths(const Searcher& s, std::span<const Case> cases) {
  uint64_t pruned_total = 0, exhaustive_total = 0;
  for (const Case& c : cases) {
    std::string label;
    for (const auto& w : c.words) label += w + " ";
    auto weight = library_query(c.words, c.exact, c.phrase_boost)->weight(ScoringMode::enabled(s));
    EXPECT_TRUE(weight.ok()) << label;
    if (!weight.ok()) continue;
    for (uint64_t top_n : {1u, 7u, 50u}) {
      for (uint32_t ordinal = 0; ordinal < s.segment_readers().size(); ++ordinal) {
        const SegmentReader& reader = s.segment_reader(ordinal);
        const SegmentResult exhaustive = collect(**weight, reader, ordinal, top_n, true);
        const SegmentResult pruned = collect(**weight, reader, ordinal, top_n, false);
        EXPECT_EQ(pruned.hits, exhaustive.hits) << label << "top " << top_n << " segment " << ordinal;
        EXPECT_EQ(pruned.count, exhaustive.count) << label << "top " << top_n << " segment " << ordinal;
        pruned_total += pruned.offered;
        exhaustive_total += exhaustive.offered;
      }
    }
  }
  return {pruned_total, exhaustive_total};
}

TEST(TopCandidates, PrunedSearchFindsTheExhaustiveHitsScoresAndCounts) {
  const Searcher& s = searcher();
  const Case cases[] = {
      {{"the"}, false},                  // one common word: the Should part is a term
      {{"lord"}, false},
      {{"the", "lord"}, false},          // two words, phrase of two terms
      {{"and", "the"}, false},
      {{"word", "of", "the"}, false},    // phrase of three terms
      {{"and", "the", "lord", "said"}, false},
      {{"the", "lord", "the"}, false},   // one word twice: two phrase members read the same postings
      {{"the", "the"}, false},
      {{"the", "lord"}, true},           // exact: the phrase is a Must clause
      {{"word", "of", "the"}, true},
      {{"the", "the"}, true},
      {{"the", "lord"}, true, -2.0f},    // scores below zero: the bound keeps the score's additions
      {{"and", "the", "lo*"}, false},    // prefix: two Should phrases
      {{"the", "wor*"}, false},
      {{"th*"}, false},                  // a prefix alone: no Should part
      {{"grace", "th*"}, false},         // a prefix behind a rarer word: its bits are tested
      {{"lord", "and", "th*"}, false},
      {{"the", "zebra"}, false},         // a word in no document
      {{"grace", "meek"}, false},        // words that never meet
  };
  const auto [pruned_total, exhaustive_total] = compare_paths(s, cases);
  // The comparison above is only worth something when the pruned path did leave documents out.
  EXPECT_LT(pruned_total * 2, exhaustive_total);
}

// A prefix over common words: once a segment keeps one of them as a dense bit set, the range reads
// its documents from the bits, and they are still the union of its words' postings.
TEST(TopCandidates, PrefixRangeOverDenseWordsHoldsTheirDocuments) {
  const Searcher& s = searcher();
  std::vector<std::string> words;  // the words beginning with "th"
  for (const char* sentence : kSentences) {
    std::string text(sentence);
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find(' ', at), text.size());
      const std::string word = text.substr(at, end - at);
      if (word.rfind("th", 0) == 0 && std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
      at = end + 1;
    }
  }
  const RangeQuery range =
      range_query_new({{Bound<Term>::Kind::Included, body_term("th")}, {Bound<Term>::Kind::Excluded, body_term("ti")}})
          .value();
  auto range_weight = range.weight(ScoringMode::enabled(s));
  ASSERT_TRUE(range_weight.ok());
  auto the = TermQuery(body_term("the"), RecordLevel::WithFreqsAndPositions).term_weight(ScoringMode::enabled(s));
  ASSERT_TRUE(the.ok());
  for (uint32_t ordinal = 0; ordinal < s.segment_readers().size(); ++ordinal) {
    const SegmentReader& reader = s.segment_reader(ordinal);
    std::vector<DocId> expected;
    for (const std::string& word : words) {
      auto term = TermQuery(body_term(word), RecordLevel::WithFreqs).weight(ScoringMode::enabled(s));
      ASSERT_TRUE(term.ok());
      auto scorer = (*term)->scorer(reader, 1.0f);
      ASSERT_TRUE(scorer.ok());
      for (DocId d = (*scorer)->doc(); d != END_OF_DOCS; d = (*scorer)->advance()) expected.push_back(d);
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    ASSERT_NE((*the)->dense_docs(reader), nullptr) << "segment " << ordinal;
    auto scorer = (*range_weight)->scorer(reader, 1.0f);
    ASSERT_TRUE(scorer.ok());
    std::vector<DocId> found;
    for (DocId d = (*scorer)->doc(); d != END_OF_DOCS; d = (*scorer)->advance()) found.push_back(d);
    EXPECT_EQ(found, expected) << "segment " << ordinal;
  }
}

// Block maxima that bound a block only under the writer's average, not under the searcher's: the
// bounds the pruned path derives from them still never drop a document that belongs in the top.
TEST(TopCandidates, BestPairBlockMaximaUnderAnotherAverageKeepTheExhaustiveResults) {
  const Case cases[] = {
      {{"the"}, false}, {{"lord"}, false}, {{"and"}, false}, {{"the", "lord"}, false}, {{"and", "the", "word"}, false},
  };
  const auto [pruned_total, exhaustive_total] = compare_paths(best_pair_searcher(), cases);
  EXPECT_LT(pruned_total * 2, exhaustive_total);
}

// The searcher's answer (whose later segments start from the floor earlier ones set) against the
// merge of every segment's exhaustive walk: the same documents, order, score bits and count.
void expect_exhaustive_answer(const Searcher& s, const Query& query, uint64_t top_n, const std::string& label) {
  auto found = s.search_top_and_count(query, TopScoreCollector(top_n), MatchCounter{});
  ASSERT_TRUE(found.ok()) << label << ": " << found.error().debug();
  auto expected = testing::exhaustive_top_and_count(s, query, top_n);
  ASSERT_TRUE(expected.ok()) << label;
  EXPECT_EQ(testing::hit_texts(found->hits), testing::hit_texts(expected->hits)) << label << " top " << top_n;
  EXPECT_EQ(found->count, expected->count) << label << " top " << top_n;
}

// The searcher's walk shares what earlier segments found (documents strictly below their best
// top_n are left out in later ones); the merged answer stays the exhaustive one.
TEST(TopCandidates, SearcherAnswersAsTheExhaustiveMerge) {
  const std::vector<std::vector<std::string>> queries = {
      {"the"}, {"the", "lord"}, {"and", "the", "lo*"}, {"word", "of", "the"}, {"and", "the", "lord", "said"}};
  for (const Searcher* s : {&searcher(), &best_pair_searcher()}) {
    for (const auto& words : queries) {
      for (uint64_t top_n : {1u, 7u, 50u}) {
        expect_exhaustive_answer(*s, *library_query(words, false), top_n, words[0]);
      }
    }
  }
}

// Small indexes of body texts, one list per segment, the body written at `body_level` and a
// filter field of whole values kept without frequencies; each document is "content".
struct TextIndex {
  testing::IndexFixture fixture;
  std::optional<Searcher> searcher;
};

std::string words_of(std::initializer_list<std::pair<const char*, int>> runs) {
  std::string text;
  for (const auto& [word, n] : runs) {
    for (int i = 0; i < n; ++i) text += std::string(text.empty() ? "" : " ") + word;
  }
  return text;
}

const Searcher& text_index(const std::string& name, const std::vector<std::vector<std::string>>& segments,
                           RecordLevel body_level) {
  static std::map<std::string, std::unique_ptr<TextIndex>> made;
  std::unique_ptr<TextIndex>& index = made[name];
  if (index) return *index->searcher;
  index = std::make_unique<TextIndex>();
  // The body's record level as the schema gives it, which the reader takes the skip entries' size from.
  std::string schema = testing::installed_schema_json();
  const std::string body_entry = testing::installed_text_entry_json("body", "position", "default");
  const char* record = body_level == RecordLevel::Basic ? "basic" : body_level == RecordLevel::WithFreqs ? "freq" : "position";
  schema.replace(schema.find(body_entry), body_entry.size(), testing::installed_text_entry_json("body", record, "default"));
  index->fixture.schema_json(schema);
  for (uint32_t ordinal = 0; ordinal < segments.size(); ++ordinal) {
    const auto max_doc = static_cast<uint32_t>(segments[ordinal].size());
    char id[33];
    std::snprintf(id, sizeof id, "%032x", 0xf100u + ordinal);
    testing::WholeSegment segment(id, max_doc);
    segment.store_documents(false).field_record(kBody, body_level).field_record(kDocType, RecordLevel::Basic);
    std::vector<uint32_t> all(max_doc);
    for (uint32_t doc = 0; doc < max_doc; ++doc) {
      all[doc] = doc;
      segment.add_text(kBody, doc, segments[ordinal][doc]);
    }
    segment.add_term(kDocType, "content", all);
    index->fixture.add_segment(segment.build());
  }
  index->fixture.write();
  index->searcher = testing::open_fixture_searcher(index->fixture).value();
  return *index->searcher;
}

const char* level_name(RecordLevel level) {
  return level == RecordLevel::Basic ? "Basic" : level == RecordLevel::WithFreqs ? "WithFreqs" : "Positions";
}

// Two words, each read at every record level, as Must, Should and beside a filter term kept
// without frequencies, on indexes whose body is written at every level: a short document that
// ranks first among long ones, in a segment's tail or in a full block after a segment whose many
// tied documents set the floor.
TEST(TopCandidates, EveryRecordLevelInEveryClauseKindGivesTheExhaustiveAnswer) {
  constexpr RecordLevel kLevels[] = {RecordLevel::Basic, RecordLevel::WithFreqs, RecordLevel::WithFreqsAndPositions};
  // One segment of 57 documents: 55 alike, with many "grace"; one with many "world"; the last
  // short, first once frequencies are not read.
  std::vector<std::string> fifty_seven(55, words_of({{"grace", 6}, {"world", 1}, {"x", 60}}));
  fifty_seven.push_back(words_of({{"world", 20}, {"grace", 1}, {"x", 80}}));
  fifty_seven.push_back(words_of({{"grace", 1}, {"world", 1}, {"y", 10}}));
  // 150 tied documents first; then 300 long ones, a short one in the first full block and a
  // shorter one in the tail.
  std::vector<std::string> floor_setter(150, words_of({{"grace", 3}, {"world", 3}, {"x", 30}}));
  std::vector<std::string> later(300, words_of({{"grace", 1}, {"world", 1}, {"x", 120}}));
  later[100] = words_of({{"grace", 1}, {"world", 1}, {"x", 3}});
  later[290] = "grace world";
  const auto grace = [](RecordLevel level) { return std::make_unique<TermQuery>(body_term("grace"), level); };
  const auto world = [](RecordLevel level) { return std::make_unique<TermQuery>(body_term("world"), level); };
  for (RecordLevel body_level : kLevels) {
    const std::string body = std::string("body ") + level_name(body_level);
    const Searcher* indexes[] = {&text_index(body + " 57", {fifty_seven}, body_level),
                                 &text_index(body + " floor", {floor_setter, later}, body_level)};
    for (RecordLevel a : kLevels) {
      for (RecordLevel b : kLevels) {
        const std::string levels = body + " grace " + level_name(a) + " world " + level_name(b);
        std::vector<std::pair<std::string, std::unique_ptr<Query>>> queries;
        const auto two = [&](const char* shape, ClauseKind first, ClauseKind second) {
          std::vector<BooleanClause> clauses;
          clauses.emplace_back(first, grace(a));
          clauses.emplace_back(second, world(b));
          queries.emplace_back(levels + " " + shape, std::make_unique<BooleanQuery>(std::move(clauses)));
        };
        two("must must", ClauseKind::Must, ClauseKind::Must);
        two("must should", ClauseKind::Must, ClauseKind::Should);
        two("should should", ClauseKind::Should, ClauseKind::Should);
        // The filter at level a, read without frequencies whatever is asked, beside a word at b.
        std::vector<BooleanClause> filtered;
        filtered.emplace_back(ClauseKind::Must, std::make_unique<TermQuery>(term_from_field_text(Field(kDocType), "content"), a));
        filtered.emplace_back(ClauseKind::Must, world(b));
        queries.emplace_back(levels + " filter must", std::make_unique<BooleanQuery>(std::move(filtered)));
        for (const Searcher* s : indexes) {
          for (const auto& [label, query] : queries) {
            for (uint64_t top_n : {1u, 7u, 50u}) expect_exhaustive_answer(*s, *query, top_n, label);
          }
        }
      }
    }
  }
}

// Two Should words beside a Must word: a short document ranks first only by both Should words,
// behind a floor its Must word and the first Should word alone would not pass.
TEST(TopCandidates, TheSecondShouldWordCountsInTheBound) {
  std::vector<std::string> floor_setter(150, words_of({{"grace", 3}, {"world", 3}, {"x", 30}}));
  std::vector<std::string> later(300, words_of({{"grace", 1}, {"world", 1}, {"x", 30}}));
  later[100] = words_of({{"grace", 1}, {"world", 1}, {"peace", 3}, {"x", 3}});
  later[290] = words_of({{"grace", 1}, {"peace", 2}, {"x", 2}});
  const Searcher& index = text_index("second should", {floor_setter, later}, RecordLevel::WithFreqs);
  for (const char* first : {"world", "peace"}) {
    const char* second = std::string(first) == "world" ? "peace" : "world";
    std::vector<BooleanClause> clauses;
    clauses.emplace_back(ClauseKind::Must, std::make_unique<TermQuery>(body_term("grace"), RecordLevel::WithFreqs));
    clauses.emplace_back(ClauseKind::Should, std::make_unique<TermQuery>(body_term(first), RecordLevel::WithFreqs));
    clauses.emplace_back(ClauseKind::Should, std::make_unique<TermQuery>(body_term(second), RecordLevel::WithFreqs));
    BooleanQuery query(std::move(clauses));
    for (uint64_t top_n : {1u, 7u, 50u}) expect_exhaustive_answer(index, query, top_n, std::string("should ") + first);
  }
}

// A filter term every document holds with one field norm and frequency comes from the segment's
// bit set with the score bits of its postings; a word whose frequencies vary keeps its postings.
TEST(TopCandidates, DenseFilterTermsMatchTheirPostings) {
  const Searcher& s = searcher();
  const TermQuery content(term_from_field_text(Field(kDocType), "content"), RecordLevel::WithFreqs);
  const TermQuery the(body_term("the"), RecordLevel::WithFreqs);
  auto content_weight = content.term_weight(ScoringMode::enabled(s)).value();
  auto the_weight = the.term_weight(ScoringMode::enabled(s)).value();
  for (const SegmentReader& reader : s.segment_readers()) {
    EXPECT_EQ(the_weight->dense_scorer(reader, 1.0f), nullptr);
    for (int pass = 0; pass < 2; ++pass) {  // built, then from the cache
      auto dense = content_weight->dense_scorer(reader, 2.0f);
      ASSERT_NE(dense, nullptr);
      auto postings = content_weight->term_scorer(reader, 2.0f).value();
      EXPECT_EQ(dense->estimated_len(), postings.estimated_len());
      uint64_t docs = 0;
      for (DocId d = postings.doc(); d != END_OF_DOCS; d = postings.advance(), ++docs) {
        ASSERT_EQ(dense->doc(), d);
        EXPECT_EQ(std::bit_cast<uint32_t>(dense->score()), std::bit_cast<uint32_t>(postings.score()));
        dense->advance();
      }
      EXPECT_EQ(dense->doc(), END_OF_DOCS);
      EXPECT_GT(docs, 1000u);
    }
  }
}

// Keeps the bound a phrase offered halfway through its test, and never cuts.
class RecordingCut final : public ScoreCut {
 public:
  bool leaves_out(Score bound) const override {
    offered = bound;
    return false;
  }
  mutable std::optional<Score> offered;
};

// The frequency bound and, with three terms or more, the bound the test offers before the last
// member: each at least the score of every matching document.
TEST(TopCandidates, PhraseBoundCoversEveryPhraseScore) {
  const Searcher& s = searcher();
  struct PhraseCase {
    std::vector<std::string> words;
    std::vector<uint32_t> slops;
  };
  // "the lord the" within 5 occurs more than once in a paragraph: counts above what one match gives.
  const PhraseCase cases[] = {{{"the", "lord"}, {0, 5}},
                              {{"word", "of", "the"}, {0, 5}},
                              {{"and", "the", "lord", "said"}, {0, 5}},
                              {{"the", "lord", "the"}, {5}}};
  for (const auto& [words, slops] : cases) {
    std::vector<PhraseTerm> terms;
    for (size_t i = 0; i < words.size(); ++i) terms.push_back({i, body_term(words[i])});
    for (uint32_t slop : slops) {
      const PhraseQuery query = phrase_query_new(terms, slop).value();
      auto weight = query.weight(ScoringMode::enabled(s)).value();
      uint64_t matched = 0;
      std::array<uint64_t, 2> offered_below_frequency_bound{};
      for (const SegmentReader& reader : s.segment_readers()) {
        auto scored = weight->scorer(reader, 2.0f).value();
        auto bounded = weight->scorer(reader, 2.0f).value();
        auto cut_at = weight->scorer(reader, 2.0f).value();
        auto first = TermQuery(body_term(words[0]), RecordLevel::WithFreqs).weight(ScoringMode::disabled(s.schema())).value();
        auto docs = first->scorer(reader, 1.0f).value();
        for (DocId d = docs->doc(); d != END_OF_DOCS; d = docs->advance()) {
          const Score bound = bounded->score_bound_at(d);
          RecordingCut cut;
          const CutScore tested = cut_at->score_at_unless_cut(d, cut);
          const bool matches = scored->doc() <= d && scored->seek(d) == d;
          EXPECT_EQ(tested.score.has_value(), matches) << words[0] << " slop " << slop << " doc " << d;
          if (!matches) continue;
          ++matched;
          EXPECT_GE(bound, scored->score()) << words[0] << " slop " << slop << " doc " << d;
          EXPECT_GT(bound, 0.0f);
          if (words.size() > 2) {
            ASSERT_TRUE(cut.offered.has_value()) << words[0] << " slop " << slop << " doc " << d;
            EXPECT_GE(*cut.offered, scored->score()) << words[0] << " slop " << slop << " doc " << d;
            ++offered_below_frequency_bound[*cut.offered < bound];
          }
        }
      }
      EXPECT_GT(matched, 100u) << words[0];
      // The halfway bound is worth asking only where it is tighter.
      if (words.size() > 2) EXPECT_GT(offered_below_frequency_bound[1], 0u) << words[0] << " slop " << slop;
    }
  }
}

}  // namespace
}  // namespace trovex
