// Boolean queries over a segment with one damaged postings or positions byte fail with
// DataCorruption, whichever way the clauses are combined, instead of answering fewer hits; over
// the undamaged segment they answer all their documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "trovex/postings/postings_format.h"
#include "trovex/query/boolean_query.h"
#include "trovex/query/phrase_prefix_query.h"
#include "trovex/query/phrase_query.h"
#include "trovex/query/query_test_fixture.h"
#include "trovex/query/term_query.h"
#include "trovex/testing/postings_fixture.h"
#include "trovex/testing/segment_writer.h"

namespace trovex {
namespace {

constexpr uint32_t kDocs = 301;
const std::string kSegment = "000000000000000000000000000000d1";

// Even documents read "aaa bbb", odd ones "bbb aaa", and every third adds "ccc"; the last one,
// 300, reads "aaa bbb ccc aaa zzz", so every clause below reaches it. "aaa", the field's first
// term, comes first in the .idx and .pos sections, with two full blocks and a tail of each.
testing::WholeSegment segment() {
  testing::WholeSegment segment(kSegment, kDocs);
  segment.store_documents(false);
  for (uint32_t d = 0; d + 1 < kDocs; ++d) segment.add_text(0, d, std::string(d % 2 == 0 ? "aaa bbb" : "bbb aaa") + (d % 3 == 0 ? " ccc" : ""));
  segment.add_text(0, kDocs - 1, "aaa bbb ccc aaa zzz");
  return segment;
}

// "aaa" as the segment writes it.
std::vector<testing::TermDoc> aaa_docs() {
  std::vector<testing::TermDoc> docs;
  for (uint32_t d = 0; d + 1 < kDocs; ++d) docs.push_back(testing::doc_with_positions(d, {d % 2}));
  docs.push_back(testing::doc_with_positions(kDocs - 1, {0, 3}));
  return docs;
}

std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True when `bytes` holds `part` at `offset`.
bool holds_at(const std::vector<uint8_t>& bytes, size_t offset, const std::vector<uint8_t>& part) {
  return bytes.size() >= offset + part.size() && std::equal(part.begin(), part.end(), bytes.begin() + offset);
}

enum class Damage { None, Positions, Postings };

// One byte of "aaa" flipped that opening the segment cannot see: met only when a walk reaches it.
void damage(const testing::IndexFixture& fixture, Damage damage) {
  if (damage == Damage::Positions) {
    // The last document's first position loses its stop bit and swallows its second: the stream
    // holds one value fewer than the frequencies say, which the read of that document meets.
    const std::string name = kSegment + ".pos";
    const std::vector<uint8_t> stream = testing::write_position_stream(testing::position_stream_of(aaa_docs()));
    ASSERT_TRUE(holds_at(file_bytes(fixture.path() / name), 0, stream));
    fixture.corrupt_file(name, static_cast<int64_t>(stream.size()) - 2);
  } else if (damage == Damage::Postings) {
    // After the u64 token total and the skip list's length: the second skip entry's last document
    // goes far beyond max_doc, which the walk meets on reaching that block.
    const std::string name = kSegment + ".idx";
    const auto postings = testing::write_term_postings(aaa_docs(), RecordLevel::WithFreqsAndPositions);
    ASSERT_TRUE(holds_at(file_bytes(fixture.path() / name), 8, postings));
    ASSERT_EQ(postings[0], 0x80 | (2 * kSkipEntryBytesWithPositions));
    fixture.corrupt_file(name, 8 + 1 + kSkipEntryBytesWithPositions + 3);
  }
}

std::unique_ptr<Query> term(const char* text) {
  return std::make_unique<TermQuery>(term_from_field_text(Field(0), text), RecordLevel::WithFreqs);
}
std::unique_ptr<Query> phrase(const char* first, const char* second) {
  std::vector<PhraseTerm> terms{{0, term_from_field_text(Field(0), first)}, {1, term_from_field_text(Field(0), second)}};
  return std::make_unique<PhraseQuery>(phrase_query_new(std::move(terms), 0).value());
}
std::unique_ptr<Query> phrase_prefix(const char* first, const char* prefix) {
  std::vector<PhraseTerm> terms{{0, term_from_field_text(Field(0), first)}, {1, term_from_field_text(Field(0), prefix)}};
  return std::make_unique<PhrasePrefixQuery>(phrase_prefix_query_new(std::move(terms)).value());
}
std::unique_ptr<Query> boolean(std::vector<std::pair<ClauseKind, std::unique_ptr<Query>>> clauses,
                               uint64_t minimum = 0) {
  std::vector<BooleanClause> subqueries;
  for (auto& clause : clauses) subqueries.push_back(std::move(clause));
  return minimum == 0 ? std::make_unique<BooleanQuery>(std::move(subqueries))
                      : std::make_unique<BooleanQuery>(std::move(subqueries), minimum);
}
template <typename... Queries>
std::vector<std::pair<ClauseKind, std::unique_ptr<Query>>> clauses(std::pair<ClauseKind, Queries>... list) {
  std::vector<std::pair<ClauseKind, std::unique_ptr<Query>>> out;
  (out.emplace_back(list.first, std::move(list.second)), ...);
  return out;
}

constexpr ClauseKind kMust = ClauseKind::Must;
constexpr ClauseKind kShould = ClauseKind::Should;
constexpr ClauseKind kMustNot = ClauseKind::MustNot;

struct Case {
  const char* name;
  std::function<std::unique_ptr<Query>()> make;
  uint64_t count;               // over the undamaged segment
  bool scores_read_positions;   // the scored walk reads "aaa"'s positions on document 300
  bool matches_read_positions;  // so does the unscored one
  // The top-10 search bounds document 300 out before reading its positions: the damage is not met
  // and every hit and the count are those of the undamaged segment.
  bool top_search_skips_positions = false;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all{
      {"must with a should phrase",
       [] { return boolean(clauses(std::pair{kMust, term("aaa")}, std::pair{kShould, phrase("aaa", "bbb")})); }, 301,
       true, false, true},
      {"intersection with a phrase",
       [] { return boolean(clauses(std::pair{kMust, phrase("aaa", "bbb")}, std::pair{kMust, term("ccc")})); }, 51, true,
       true},
      {"union with a phrase",
       [] { return boolean(clauses(std::pair{kShould, phrase("aaa", "bbb")}, std::pair{kShould, term("ccc")})); }, 201,
       true, true},
      {"excluded phrase",
       [] { return boolean(clauses(std::pair{kMust, term("ccc")}, std::pair{kMustNot, phrase("aaa", "bbb")})); }, 50,
       true, true},
      {"quorum with a phrase",
       [] {
         return boolean(clauses(std::pair{kShould, phrase("aaa", "bbb")}, std::pair{kShould, term("ccc")},
                                std::pair{kShould, term("zzz")}),
                        2);
       },
       51, true, true},
      {"phrase prefix",
       [] { return boolean(clauses(std::pair{kMust, term("ccc")}, std::pair{kMust, phrase_prefix("aaa", "bb")})); },
       51, true, true},
      // The phrase meets the damage while it is built, on its only candidate, document 300.
      {"intersection of a phrase that fails at once",
       [] { return boolean(clauses(std::pair{kMust, phrase("aaa", "zzz")}, std::pair{kMust, term("ccc")})); }, 1, true,
       true},
      {"union of a phrase that fails at once",
       [] { return boolean(clauses(std::pair{kShould, phrase("aaa", "zzz")}, std::pair{kShould, term("ccc")})); }, 101,
       true, true},
      // The damaged term as the third and the fourth member (equal estimates keep clause order):
      // the intersection reports the status of the members behind its two leads too.
      {"intersection of three terms",
       [] {
         return boolean(clauses(std::pair{kMust, term("ccc")}, std::pair{kMust, term("bbb")}, std::pair{kMust, term("aaa")}));
       },
       101, false, false},
      {"intersection of four terms",
       [] {
         return boolean(clauses(std::pair{kMust, term("zzz")}, std::pair{kMust, term("ccc")}, std::pair{kMust, term("bbb")},
                                std::pair{kMust, term("aaa")}));
       },
       1, false, false},
      // Two frequency-reading terms: the term union, and block-max WAND for the threshold loop.
      {"term union",
       [] { return boolean(clauses(std::pair{kShould, term("aaa")}, std::pair{kShould, term("ccc")})); }, 301, false,
       false},
  };
  return all;
}

// A walk that met the damage fails with DataCorruption; one that did not answers every document.
template <typename T>
void expect_outcome(const char* walk, const BasicResult<T, EngineError>& answer, uint64_t documents, bool fails,
                    uint64_t want) {
  if (fails) {
    EXPECT_FALSE(answer.ok()) << walk << " answered " << documents << " documents and no error";
    if (!answer.ok()) {
      EXPECT_EQ(answer.error().kind(), EngineErrorKind::DataCorruption) << walk << answer.error().debug();
    }
  } else {
    EXPECT_TRUE(answer.ok()) << walk << ": " << answer.error().debug();
    EXPECT_EQ(documents, want) << walk;
  }
}

TEST(BooleanDamage, EveryCombinationAnswersTheDamageOrAllItsDocuments) {
  for (const Damage kind : {Damage::None, Damage::Positions, Damage::Postings}) {
    testing::IndexFixture fixture;
    fixture.schema_json("[" + testing::text_field_json("body") + "]").add_segment(segment().build());
    fixture.write();
    damage(fixture, kind);
    auto opened = testing::open_fixture_searcher(fixture);
    ASSERT_TRUE(opened.ok()) << opened.error().debug();
    const Searcher& searcher = *opened;
    const SegmentReader& reader = searcher.segment_reader(0);

    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(c.name) + (kind == Damage::None        ? ""
                                          : kind == Damage::Positions ? ", damaged positions"
                                                                      : ", damaged postings"));
      const std::unique_ptr<Query> query = c.make();
      const bool scored_fails = kind == Damage::Postings || (kind == Damage::Positions && c.scores_read_positions);
      const bool unscored_fails = kind == Damage::Postings || (kind == Damage::Positions && c.matches_read_positions);

      const bool top_fails = scored_fails && !(kind == Damage::Positions && c.top_search_skips_positions);
      auto found = searcher.search_top_and_count(*query, TopScoreCollector(10), MatchCounter{});
      expect_outcome("search", found, found.ok() ? found->count : 0, top_fails, c.count);
      if (found.ok() && !top_fails) {
        EXPECT_EQ(found->hits.size(), std::min<uint64_t>(c.count, 10));
      }
      auto counted = query->count(searcher);
      expect_outcome("count", counted, counted.ok() ? *counted : 0, unscored_fails, c.count);

      // The threshold loop (block-max WAND for the term union) and the unscored batches.
      auto weight = query->weight(ScoringMode::enabled(searcher));
      ASSERT_TRUE(weight.ok());
      uint64_t above = 0;
      const Status pruned = (*weight)->for_each_above_threshold(0.0f, reader, [&](DocId, Score) {
        ++above;
        return 0.0f;
      });
      expect_outcome("threshold loop", pruned, above, scored_fails, c.count);
      uint64_t batched = 0;
      const Status unscored =
          (*weight)->for_each_unscored(reader, [&](std::span<const DocId> docs) { batched += docs.size(); });
      expect_outcome("batches", unscored, batched, unscored_fails, c.count);
    }
  }
}

}  // namespace
}  // namespace trovex
