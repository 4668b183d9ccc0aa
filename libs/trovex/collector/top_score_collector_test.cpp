/*
 * Checks the ranking, the bounded buffer and the merge, mostly by feeding hits through the segment
 * collector and then through merge_results, as a search does. The tables cover ties, infinities
 * and NaN, one test drives TopNBuffer push by push to show when its threshold moves, and a random
 * test compares the result with a plain full sort. The rest covers offsets, deleted documents and
 * the refused limit of zero.
 */
#include "trovex/collector/top_score_collector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "trovex-common/owned_bytes.h"

namespace trovex {
namespace {

constexpr Score kNaN = std::numeric_limits<Score>::quiet_NaN();

struct Fed {
  DocId doc;
  Score score;
};

// Takes the hits through both stages, so the limit is applied once by the segment's buffer and
// again by the merge. The count comes from the segment, before any cut.
std::vector<Hit> collect_one_segment(uint64_t limit, const std::vector<Fed>& hits, uint32_t ordinal = 0,
                                     const StoredBitset* alive = nullptr, uint64_t* count = nullptr) {
  TopScoreCollector top(limit);
  TopAndCountSegmentCollector segment(top, ordinal, alive);
  for (const Fed& hit : hits) segment.collect(hit.doc, hit.score);
  auto [segment_hits, segment_count] = std::move(segment).finish();
  if (count != nullptr) *count = segment_count;
  return top.merge_results({segment_hits});
}

// Equal NaN-aware comparison of scores.
bool same_score(Score a, Score b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

std::vector<std::pair<Score, DocId>> flat(const std::vector<Hit>& hits) {
  std::vector<std::pair<Score, DocId>> out;
  for (const Hit& hit : hits) out.emplace_back(hit.score, hit.doc.doc);
  return out;
}

TEST(TopScoreCollector, RanksByScoreThenDocument) {
  struct Case {
    const char* name;
    uint64_t limit;
    std::vector<Fed> fed;
    std::vector<std::pair<Score, DocId>> expected;
  };
  // At limit 2 the buffer has four slots, so the first case fits without a cut until the final
  // sort. Zero and negative zero compare equal, so document 2 comes before 5; for the same reason
  // the comparison does not check the sign.
  const std::vector<Case> cases = {
      {"equal scores in doc order", 2, {{0, 1.0f}, {1, 3.0f}, {2, 2.0f}, {3, 3.0f}}, {{3.0f, 1}, {3.0f, 3}}},
      {"fewer hits than the limit", 50, {{4, 0.5f}, {1, 2.5f}}, {{2.5f, 1}, {0.5f, 4}}},
      {"no hits", 3, {}, {}},
      {"negative zero ties with zero", 2, {{5, 0.0f}, {2, -0.0f}, {9, -1.0f}}, {{-0.0f, 2}, {0.0f, 5}}},
      {"infinities", 3, {{0, -INFINITY}, {1, INFINITY}, {2, 1.0f}}, {{INFINITY, 1}, {1.0f, 2}, {-INFINITY, 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flat(collect_one_segment(c.limit, c.fed)), c.expected) << c.name;
  }
}

// NaN ranks after every number and is never dropped by a threshold; NaNs order by document.
TEST(TopScoreCollector, NaNRanksLastByDocument) {
  struct Case {
    const char* name;
    uint64_t limit;
    std::vector<Fed> fed;
    std::vector<std::pair<Score, DocId>> expected;
  };
  // In "NaN after truncation" the buffer has two slots. Document 2 forces a cut that sets the
  // threshold to 1.0, document 3 one that drops a NaN and makes the threshold NaN. A NaN threshold
  // filters nothing, so 0.5 gets in, and the last cut leaves 2.0 alone.
  const std::vector<Case> cases = {
      {"NaN below numbers", 3, {{0, kNaN}, {1, 1.0f}, {2, -5.0f}}, {{1.0f, 1}, {-5.0f, 2}, {kNaN, 0}}},
      {"NaNs by document", 3, {{7, kNaN}, {3, kNaN}, {5, kNaN}}, {{kNaN, 3}, {kNaN, 5}, {kNaN, 7}}},
      {"NaN cut by the limit", 1, {{0, kNaN}, {1, -1.0f}}, {{-1.0f, 1}}},
      // Three truncations at top_n 1: NaNs pass the threshold but lose to any number.
      {"NaN after truncation", 1, {{0, 1.0f}, {1, 2.0f}, {2, kNaN}, {3, kNaN}, {4, 0.5f}}, {{2.0f, 1}}},
      {"only NaNs past truncation", 2, {{9, kNaN}, {8, kNaN}, {7, kNaN}, {6, kNaN}, {5, kNaN}}, {{kNaN, 5}, {kNaN, 6}}},
  };
  for (const Case& c : cases) {
    auto got = flat(collect_one_segment(c.limit, c.fed));
    // Must stop here on a mismatch, as the loop indexes both lists by the same i.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      // NaN is not equal to itself, so comparing the pairs directly would fail even on a right
      // result.
      EXPECT_TRUE(same_score(got[i].first, c.expected[i].first)) << c.name << " at " << i;
      EXPECT_EQ(got[i].second, c.expected[i].second) << c.name << " at " << i;
    }
  }
}

TEST(TopNBuffer, TruncationDropsBelowTheBestDiscardedScoreOnly) {
  TopNBuffer<DocId> buffer(2);
  // Fills the 4 slots, then the fifth push truncates to {4, 3} and sets the threshold to 2.
  for (DocId doc = 1; doc <= 4; ++doc) buffer.push(doc, static_cast<Score>(doc));
  // The score is tested before this push sets the threshold, so 1.5 stays although it is below 2.
  buffer.push(5, 1.5f);
  ASSERT_TRUE(buffer.threshold().has_value());
  EXPECT_EQ(*buffer.threshold(), 2.0f);
  EXPECT_EQ(buffer.size(), 3u);  // 4, 3 and 1.5: the threshold only filters later pushes
  buffer.push(6, 1.0f);          // below 2: dropped
  buffer.push(7, 2.0f);          // equal: taken, the buffer is full again
  EXPECT_EQ(buffer.size(), 4u);
  // The full buffer holds 4, 3, 1.5 and 2. The cut throws away the last two, the better of which
  // is 2, so the threshold stays at 2 and the NaN becomes the third entry.
  buffer.push(8, kNaN);          // NaN: taken after a second truncation to {4, 3}
  EXPECT_EQ(buffer.size(), 3u);
  // Three entries are one too many, so a last cut removes the NaN, which ranks below both numbers.
  auto sorted = std::move(buffer).into_sorted();
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0].doc, 4u);
  EXPECT_EQ(sorted[1].doc, 3u);
}

TEST(TopScoreCollector, MatchesAFullSortOnRandomScores) {
  // The fixed seed makes every run use the same rounds, so a failure can be repeated.
  std::mt19937 rng(24);
  for (int round = 0; round < 200; ++round) {
    // Limits run from 1 to 20, so a buffer has at most 40 slots, while a segment may bring up to
    // 119 hits: many rounds have to truncate.
    const uint64_t limit = 1 + rng() % 20;
    const uint32_t num_segments = 1 + rng() % 4;
    TopScoreCollector top(limit);
    std::vector<std::vector<Hit>> per_segment;
    std::vector<Hit> everything;
    for (uint32_t ordinal = 0; ordinal < num_segments; ++ordinal) {
      TopAndCountSegmentCollector segment(top, ordinal, nullptr);
      const uint32_t num_hits = rng() % 120;
      DocId doc = 0;
      for (uint32_t i = 0; i < num_hits; ++i) {
        // Ids rise by 1 to 3, which keeps the ascending order that lets offer() skip ties with the
        // threshold.
        doc += 1 + rng() % 3;
        // Few distinct values, so ties are frequent.
        const Score score = static_cast<Score>(rng() % 7) * 0.5f - 1.0f;
        segment.collect(doc, score);
        everything.push_back({score, DocLocator{ordinal, doc}});
      }
      auto [hits, count] = std::move(segment).finish();
      EXPECT_EQ(count, num_hits);
      per_segment.push_back(std::move(hits));
    }
    // No score here is NaN, so plain comparisons give the same ranking as the collector. Each pair
    // of ordinal and document occurs once, which leaves a single right order.
    std::sort(everything.begin(), everything.end(), [](const Hit& a, const Hit& b) {
      if (a.score != b.score) return a.score > b.score;
      return a.doc < b.doc;
    });
    if (everything.size() > limit) everything.resize(limit);
    EXPECT_EQ(top.merge_results(per_segment), everything) << "round " << round;
  }
}

TEST(TopScoreCollector, SegmentTiesGoToTheLowerOrdinalAndOffsetSkips) {
  // Limit 2 and offset 1 keep three hits. The ranking is 2.0 in segment 0, 2.0 in segment 1, then
  // 1.0 in segment 0; the offset removes the first, and the 1.0 of segment 1 falls outside.
  TopScoreCollector top(2, 1);
  std::vector<std::vector<Hit>> lists;
  for (uint32_t ordinal : {0u, 1u}) {
    TopAndCountSegmentCollector segment(top, ordinal, nullptr);
    segment.collect(3, 2.0f);
    segment.collect(4, 1.0f);
    lists.push_back(std::move(segment).finish().first);
  }
  const std::vector<Hit> expected = {{2.0f, DocLocator{1, 3}}, {1.0f, DocLocator{0, 4}}};
  EXPECT_EQ(top.merge_results(lists), expected);
  // An offset of 10 lies past the four hits there are, which gives an empty list.
  EXPECT_TRUE(TopScoreCollector(1, 10).merge_results(lists).empty());
}

TEST(TopScoreCollector, DeletedDocumentsAreNeitherCollectedNorCounted) {
  // max_value 16, one word: documents 0, 2 and 9 alive.
  std::vector<uint8_t> bytes = {16, 0, 0, 0, 0b00000101, 0b00000010, 0, 0, 0, 0, 0, 0};
  StoredBitset alive = stored_bitset_open(OwnedBytes::from_vector(std::move(bytes)));
  uint64_t count = 0;
  // The deleted documents 1 and 8 carry the highest scores, so they would lead the list if the
  // alive check let them through.
  auto hits = collect_one_segment(10, {{0, 1.0f}, {1, 9.0f}, {2, 2.0f}, {8, 9.0f}, {9, 3.0f}}, 0, &alive, &count);
  EXPECT_EQ(flat(hits), (std::vector<std::pair<Score, DocId>>{{3.0f, 9}, {2.0f, 2}, {1.0f, 0}}));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(MatchCounter().merge_results({3, 0, 117}), 120u);
}

TEST(TopScoreCollectorDeathTest, RefusesLimitZero) {
  // The expected text is a regular expression, hence the escaped full stop.
  EXPECT_DEATH(top_score_collector_new(0), "Limit must be strictly greater than 0\\.");
}

}  // namespace
}  // namespace trovex
