/*
 * Checks the phrase matching walks from three sides: whole documents turned into shifted
 * positions, short lists with worked answers, and random lists compared with plain reference
 * walks. PhraseDoc supplies member positions to run_match, which runs the scored and the unscored
 * test on one buffer set. The greedy functions are the references for counts and for the merge's
 * written lists, and the random test also resumes counts from a first match. The merge helper runs
 * Count before Write on the same input, so the two modes are held to one answer.
 */
#include "trovex/query/phrase_positions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace trovex {
namespace {

using Positions = std::vector<uint32_t>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A phrase of words at offsets 0, 1, 2, ... over a document given as its token sequence: each
// member's positions are shifted by (last offset - its own offset), as a phrase scorer does.
struct PhraseDoc {
  std::vector<std::string> phrase;
  std::vector<std::string> tokens;
  // Phrase indexes in member order; phrase order when empty.
  std::vector<uint32_t> member_order;

  // Shifting makes slop a plain distance. For "a b" in "b a", a sits at 1 and shifts to 2 while b
  // stays at 0, so a swapped pair needs slop 2 and fails with slop 1.
  Positions member_positions(uint32_t member) const {
    const uint32_t phrase_index = member_order.empty() ? member : member_order[member];
    // The last phrase word shifts by 0 and the first by the most, so the unsigned subtraction
    // cannot wrap as long as phrase_index lies inside the phrase.
    const auto shift = static_cast<uint32_t>(phrase.size() - 1 - phrase_index);
    Positions out;
    for (uint32_t position = 0; position < tokens.size(); ++position) {
      if (tokens[position] == phrase[phrase_index]) out.push_back(position + shift);
    }
    return out;
  }
};

// Splits at whitespace; runs of spaces give no empty words, and empty text gives an empty list.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

struct MatchOutcome {
  bool matched_scoring;
  uint32_t phrase_count;
  bool matched_unscored;
};

// Both tests share one buffer set, so the unscored run starts from lists the scored run has filled
// and would show anything carried over.
MatchOutcome run_match(const PhraseDoc& doc, uint32_t slop) {
  PhrasePositionBuffers buffers;
  const auto fill = [&](uint32_t member, PositionList& out) {
    // Appending is enough because the matcher empties the list before it calls fill.
    for (uint32_t p : doc.member_positions(member)) out.push_back(p);
  };
  const auto num_terms = static_cast<uint32_t>(doc.phrase.size());
  // 99 is no expected count in the table, so a no-match document passes only if the matcher really
  // writes 0.
  uint32_t phrase_count = 99;
  const bool scored = phrase_positions_match(buffers, num_terms, slop, &phrase_count, fill);
  const bool unscored = phrase_positions_match(buffers, num_terms, slop, nullptr, fill);
  return {scored, phrase_count, unscored};
}

TEST(PhrasePositionsMatch, DocumentsTable) {
  struct Case {
    std::string phrase;
    std::string document;
    uint32_t slop;
    bool scored_match;
    uint32_t phrase_count;
    bool unscored_match;
  };
  // In "a b x a b a b", a shifts to 1, 4, 6 and b stands at 1, 4, 6, giving three matches. In "a x
  // x b x x c" the shifted positions are 2, 4, 6: joining a and b uses slop 2, so c costs 2 + 2 =
  // 4 when scored but only 2 by plain distance.
  const std::vector<Case> cases = {
      {"a b", "a b", 0, true, 1, true},
      {"a b", "b a", 0, false, 0, false},
      {"a b", "b a", 1, false, 0, false},
      {"a b", "b a", 2, true, 1, true},
      {"a b", "a x b", 0, false, 0, false},
      {"a b", "a x b", 1, true, 1, true},
      {"a b", "a b x a b a b", 0, true, 3, true},
      // The same term twice needs two consecutive occurrences.
      {"a a", "a x a", 0, false, 0, false},
      {"a a", "a a a", 0, true, 2, true},
      {"a b c", "a b c", 0, true, 1, true},
      {"a b c", "a b x c", 0, false, 0, false},
      {"a b c", "a x b x c", 2, true, 1, true},
      // Scoring adds the slop already used; the unscored test compares the last term by plain
      // distance, so only it accepts this document.
      {"a b c", "a x x b x x c", 2, false, 0, true},
      // A middle term missing stops before the last one is read.
      {"a b c", "a x c", 3, false, 0, false},
      // A member without positions.
      {"a b", "a a a", 5, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.phrase + "\" in \"" + c.document + "\" slop " + std::to_string(c.slop));
    const MatchOutcome outcome = run_match({words(c.phrase), words(c.document), {}}, c.slop);
    EXPECT_EQ(outcome.matched_scoring, c.scored_match);
    EXPECT_EQ(outcome.phrase_count, c.phrase_count);
    EXPECT_EQ(outcome.matched_unscored, c.unscored_match);
  }
}

TEST(PhrasePositionsMatch, ThreeTermsMergeTheMiddleTermWithItsSlop) {
  PhrasePositionBuffers buffers;
  const PhraseDoc doc{words("a b c"), words("a x b x c"), {}};
  // Shifted: a 2, b 3, c 4.
  uint32_t count = 0;
  const auto fill = [&](uint32_t member, PositionList& out) { out.assign(doc.member_positions(member)); };
  EXPECT_TRUE(phrase_positions_match(buffers, 3, 2, &count, fill));
  // The last member is only compared, never merged, so the buffers still hold the merge of a and
  // b. From 3 with slop 1, c at 4 costs 1 + 1 = 2, just within the limit; from 2 it would cost 3.
  EXPECT_THAT(buffers.left_positions, ElementsAre(2, 3));
  EXPECT_THAT(buffers.left_slops, ElementsAre(1, 1));
  EXPECT_EQ(count, 1u);

  const PhraseDoc wide{words("a b c"), words("a x x b x x c"), {}};
  const auto fill_wide = [&](uint32_t member, PositionList& out) { out.assign(wide.member_positions(member)); };
  // The buffers and count are reused from the match above, so stale positions, slops or the old
  // count of 1 would show here.
  EXPECT_FALSE(phrase_positions_match(buffers, 3, 2, &count, fill_wide));
  EXPECT_THAT(buffers.left_positions, ElementsAre(2, 4));
  EXPECT_THAT(buffers.left_slops, ElementsAre(2, 2));
  EXPECT_EQ(count, 0u);
}

TEST(PhrasePositionsMatch, ExactPhraseDoesNotDependOnMemberOrder) {
  const std::string document = "c a b c a b c x a b c";
  // Each order lists phrase indexes, so {2, 0, 1} reads c first. Its shifted positions are 0, 3,
  // 6, 10, while a and b both give 3, 6, 10; the leading c at 0 drops out whichever member comes
  // first.
  for (const std::vector<uint32_t>& order : std::vector<std::vector<uint32_t>>{{0, 1, 2}, {2, 0, 1}, {1, 2, 0}}) {
    const MatchOutcome outcome = run_match({words("a b c"), words(document), order}, 0);
    EXPECT_TRUE(outcome.matched_scoring);
    EXPECT_EQ(outcome.phrase_count, 3u);
    EXPECT_TRUE(outcome.matched_unscored);
  }
}

TEST(PositionLists, ExactWalks) {
  struct Case {
    Positions left, right, common;
  };
  const std::vector<Case> cases = {
      {{}, {1, 2}, {}},
      {{1, 2}, {}, {}},
      {{1, 3, 5, 7}, {2, 3, 4, 7, 9}, {3, 7}},
      {{4}, {1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    // Intersection overwrites its left list, so it works on a copy and the counts below still see
    // the original input.
    Positions left = c.left;
    intersect_positions(left, c.right);
    EXPECT_EQ(left, c.common);
    EXPECT_EQ(count_common_positions(c.left, c.right), c.common.size());
    EXPECT_EQ(has_common_position(c.left, c.right), !c.common.empty());
  }
}

TEST(PositionLists, TwoTermSlopCountUsesEachRightPositionOnceAndConsumesLeftOnes) {
  struct Case {
    Positions left, right;
    uint32_t slop;
    uint32_t count;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3}, {4}, 3, 1},
      // The match at 4 consumes the left positions up to 4, so 10 pairs only with 11.
      {{1, 3, 10}, {4, 5, 11}, 3, 2},
      {{10}, {1, 2}, 8, 1},
      {{10}, {1}, 8, 0},
      {{}, {1}, 8, 0},
  };
  // The limit is inclusive: with slop 8, left 10 skips right 1 at distance 9 and matches right 2
  // at distance 8. The yes-or-no walk must agree with whether the count is above zero.
  for (const Case& c : cases) {
    EXPECT_EQ(count_positions_within_slop(c.left, c.right, c.slop), c.count);
    EXPECT_EQ(has_positions_within_slop(c.left, c.right, c.slop), c.count > 0);
  }
}

// The walks as first written, with a branch per step, as the oracle of the branch-free counts and
// of counts that go on from a first match.
uint32_t greedy_slop_count(const Positions& left, const Positions& right, uint32_t slop) {
  size_t i = 0, j = 0;
  uint32_t count = 0;
  while (i < left.size() && j < right.size()) {
    const uint32_t l = left[i], r = right[j];
    // Comparing before subtracting keeps the unsigned distance from wrapping. The side that lies
    // behind advances, since with ascending lists later entries on the other side are only farther
    // from it.
    if (l >= r && l - r > slop) {
      ++j;
    } else if (l < r && r - l > slop) {
      ++i;
    } else {
      ++count;
      ++j;
      // A match uses up the left positions not above r. Left {1, 2} and right {3, 4} with slop 3
      // therefore count once, as 1 pairs with 3 and 2 is consumed with it.
      for (++i; i < left.size() && left[i] <= r; ++i) {
      }
    }
  }
  return count;
}

uint32_t greedy_merge_count(const Positions& left, const std::vector<uint8_t>& slops, const Positions& right,
                            uint32_t slop) {
  size_t i = 0, j = 0;
  uint32_t count = 0;
  while (i < left.size() && j < right.size()) {
    const uint64_t s = i < slops.size() ? slops[i] : 0;
    const uint32_t l = left[i], r = right[j];
    // The sum is taken in 64 bits because a distance near 2^32 plus a slop would wrap in 32 bits
    // and look close.
    if (l < r && uint64_t{r} - l + s > slop) {
      ++i;
    } else if (l >= r && uint64_t{l} - r + s > slop) {
      ++j;
    } else {
      // Unlike the two-term count, a match consumes just one entry of each list: left {1, 2} and
      // right {3, 4} with slop 3 and no stored slops count twice.
      ++count;
      ++i;
      ++j;
    }
  }
  return count;
}

// The slopped merge's written lists as first written.
struct MergedLists {
  Positions positions;
  std::vector<uint8_t> slops;
  bool operator==(const MergedLists&) const = default;
};

MergedLists greedy_merge_write(const Positions& left, const std::vector<uint8_t>& slops, const Positions& right,
                               uint32_t slop) {
  MergedLists out;
  // Besides giving the empty result, this keeps the left-over steps below from calling back() on
  // an empty list.
  if (left.empty() || right.empty()) return out;
  const auto slop_of = [&](size_t k) -> uint8_t { return k < slops.size() ? slops[k] : 0; };
  const auto dist = [](uint32_t a, uint32_t b) { return a >= b ? uint64_t{a} - b : uint64_t{b} - a; };
  // Only a repeat of the entry just before it is folded, keeping the smaller low byte; a position
  // emitted again after a different one is appended. The limit is checked on the full distance,
  // before it is cut to 8 bits.
  const auto emit = [&](uint32_t p, uint64_t d) {
    const auto low = static_cast<uint8_t>(d & 0xFF);
    if (!out.positions.empty() && out.positions.back() == p) {
      out.slops.back() = std::min(out.slops.back(), low);
    } else {
      out.positions.push_back(p);
      out.slops.push_back(low);
    }
  };
  size_t i = 0, j = 0;
  while (i < left.size() && j < right.size()) {
    // This slop belongs to left[i] and is used for the whole scan, even for other left positions
    // the scan passes.
    const uint8_t s = slop_of(i);
    const uint32_t l = left[i], r = right[j];
    uint64_t d = dist(l, r) + s;
    if (d > slop) {
      (l < r ? i : j) += 1;
      continue;
    }
    // The scan runs through the list holding the lower position, up to the higher one, the pivot.
    // On equal positions the right list is scanned.
    const bool scan_left = l < r;
    const Positions& scanned = scan_left ? left : right;
    const uint32_t pivot = scan_left ? r : l;
    size_t k = scan_left ? i : j;
    emit(scanned[k], d);
    for (++k; k < scanned.size() && scanned[k] <= pivot; ++k) {
      d = dist(scanned[k], pivot) + s;
      emit(scanned[k], d);
    }
    // The pivot takes the distance of the last scanned entry, normally the nearest one. For left 5
    // against right {1, 4}, 1 gets 4, 4 gets 1, and 5 gets 1 too.
    emit(pivot, d);
    // Each side moves by one although the scan may have gone further, so scanned entries can be
    // visited and emitted again. Jumping to k would change the output.
    ++i;
    ++j;
  }
  // The loop ends when one list runs out, so at most one side has left-overs. They add positions
  // to the output but no matches to the count.
  if (i < left.size()) {
    for (size_t k = i; k < left.size(); ++k) {
      const uint64_t d = dist(left[k], right.back()) + slop_of(k);
      if (d <= slop) emit(left[k], d);
    }
  } else if (j < right.size()) {
    // Right positions have no slop of their own and take the last stored one. When the slops are
    // shorter than the left list, this is still the last stored value, not the 0 that slop_of
    // gives beyond the end.
    const uint8_t last_slop = slops.empty() ? 0 : slops.back();
    for (size_t k = j; k < right.size(); ++k) {
      const uint64_t d = dist(right[k], left.back()) + last_slop;
      if (d <= slop) emit(right[k], d);
    }
  }
  return out;
}

// Repeats pair off one to one: {3, 3} against {3} counts 1, against {3, 3} it counts 2.
uint32_t greedy_common_count(const Positions& left, const Positions& right) {
  size_t i = 0, j = 0;
  uint32_t count = 0;
  while (i < left.size() && j < right.size()) {
    if (left[i] == right[j]) {
      ++count;
      ++i;
      ++j;
    } else if (left[i] > right[j]) {
      ++j;
    } else {
      ++i;
    }
  }
  return count;
}

// Short random lists, mostly ascending with repeats, sometimes unordered (wrapped positions), with
// values near 0 and near 2^32.
Positions random_positions(std::mt19937& rng) {
  Positions out(rng() % 12);
  // Starting 16 below 2^32 lets the running position wrap to small values, which is well defined
  // for unsigned integers and yields unordered lists.
  uint32_t at = rng() % 4 == 0 ? 0xFFFFFFF0u : rng() % 20;
  for (auto& p : out) p = rng() % 5 == 0 ? static_cast<uint32_t>(rng()) : (at += rng() % 6);
  if (rng() % 2 == 0) std::sort(out.begin(), out.end());
  return out;
}

TEST(PositionLists, WalksAndCountsFromTheFirstMatchAgreeWithTheStepByStepOnes) {
  // The fixed seed gives the same lists on each run, so a failing round can be repeated.
  std::mt19937 rng(17);
  for (int round = 0; round < 20000; ++round) {
    const Positions left = random_positions(rng), right = random_positions(rng);
    // In about a third of the rounds the slops cover only half the left list, which exercises the
    // rule that missing ones read as 0.
    std::vector<uint8_t> slops(rng() % 3 == 0 ? left.size() / 2 : left.size());
    for (auto& s : slops) s = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 4);
    // With the largest slop any plain distance fits, yet distance plus a stored slop can still
    // exceed it, so 32-bit sums would give wrong answers here.
    const uint32_t slop = rng() % 3 == 0 ? 0xFFFFFFFFu : rng() % 8;
    SCOPED_TRACE(::testing::PrintToString(left) + " / " + ::testing::PrintToString(right) + " slop " +
                 std::to_string(slop));

    const uint32_t within = greedy_slop_count(left, right, slop);
    ASSERT_EQ(count_positions_within_slop(left, right, slop), within);
    PositionCursor at;
    ASSERT_EQ(next_positions_within_slop(left, right, slop, at), within > 0);
    // The first match is one and the cursor stands just after it, so the resumed count must supply
    // the rest. The cursor is used only after a match.
    if (within > 0) ASSERT_EQ(1 + count_positions_within_slop(left, right, slop, at), within);

    const uint32_t merged = greedy_merge_count(left, slops, right, slop);
    ASSERT_EQ(count_slop_merge_matches(left, slops, right, slop), merged);
    at = {};
    ASSERT_EQ(next_slop_merge_match(left, slops, right, slop, at), merged > 0);
    if (merged > 0) ASSERT_EQ(1 + count_slop_merge_matches(left, slops, right, slop, at), merged);

    PositionList written_positions, scratch_positions;
    // Write mode replaces its left lists, so it gets copies; the reference merge below still needs
    // the originals.
    written_positions.assign(left);
    std::vector<uint8_t> written_slops = slops, scratch_slops;
    ASSERT_EQ(positions_intersection_with_slop(written_positions, written_slops, right, slop, SlopMergeMode::Write,
                                               scratch_positions, scratch_slops),
              merged);
    const MergedLists want = greedy_merge_write(left, slops, right, slop);
    ASSERT_EQ((MergedLists{Positions(written_positions.begin(), written_positions.end()), written_slops}), want);

    const uint32_t common = greedy_common_count(left, right);
    ASSERT_EQ(count_common_positions(left, right), common);
    at = {};
    ASSERT_EQ(next_common_position(left, right, at), common > 0);
    if (common > 0) ASSERT_EQ(1 + count_common_positions(left, right, at), common);
  }
}

struct SlopMerge {
  Positions positions;
  std::vector<uint8_t> slops;
  uint32_t count;
};

// Count runs first and must leave the lists untouched, or the Write run after it would start from
// different input. The result holds the lists as Write left them.
SlopMerge merge(Positions left, std::vector<uint8_t> left_slops, const Positions& right, uint32_t slop) {
  Positions scratch_positions;
  std::vector<uint8_t> scratch_slops;
  const Positions left_before = left;
  const std::vector<uint8_t> slops_before = left_slops;
  const uint32_t counted = positions_intersection_with_slop(left, left_slops, right, slop, SlopMergeMode::Count,
                                                            scratch_positions, scratch_slops);
  EXPECT_EQ(left, left_before) << "count mode wrote the left positions";
  EXPECT_EQ(left_slops, slops_before) << "count mode wrote the left slops";
  const uint32_t written = positions_intersection_with_slop(left, left_slops, right, slop, SlopMergeMode::Write,
                                                            scratch_positions, scratch_slops);
  EXPECT_EQ(counted, written);
  EXPECT_THAT(scratch_positions, IsEmpty());
  EXPECT_THAT(scratch_slops, IsEmpty());
  return {left, left_slops, written};
}

TEST(SlopMerge, OutputKeepsEmissionOrderAndTheSmallerSlopOfARepeat) {
  // 1 and 4 chain to 5, then the left-over step emits 4 again.
  const SlopMerge out = merge({5}, {}, {1, 4}, 5);
  EXPECT_THAT(out.positions, ElementsAre(1, 4, 5, 4));
  EXPECT_THAT(out.slops, ElementsAre(4, 1, 1, 1));
  EXPECT_EQ(out.count, 1u);

  // 3 is emitted by the scan with slop 0, then by the left-over step with its own slop 4.
  const SlopMerge repeat = merge({1, 3}, {0, 4}, {3}, 5);
  EXPECT_THAT(repeat.positions, ElementsAre(1, 3));
  EXPECT_THAT(repeat.slops, ElementsAre(2, 0));
}

TEST(SlopMerge, LeftOversWithinSlopOfTheOtherListsLastPosition) {
  // Right runs out first: of the left-overs, 8 stays within 4 of the last right position 5; 9 would
  // too, but not with its own slop added; 12 lies too far.
  const SlopMerge right_short = merge({2, 6, 8, 9, 12}, {0, 1, 0, 1, 0}, {4, 5}, 4);
  EXPECT_THAT(right_short.positions, ElementsAre(2, 4, 5, 6, 8));
  EXPECT_THAT(right_short.slops, ElementsAre(2, 2, 2, 2, 3));
  EXPECT_EQ(right_short.count, 2u);

  // Left runs out first: right positions near the last left one, carrying its slop.
  const SlopMerge left_short = merge({3}, {2}, {4, 6, 9}, 5);
  EXPECT_THAT(left_short.positions, ElementsAre(3, 4, 6));
  EXPECT_THAT(left_short.slops, ElementsAre(3, 3, 5));
}

TEST(SlopMerge, EmptyInputEmptiesTheLeftLists) {
  const SlopMerge no_right = merge({1, 2}, {1, 1}, {}, 3);
  EXPECT_THAT(no_right.positions, IsEmpty());
  EXPECT_THAT(no_right.slops, IsEmpty());
  EXPECT_EQ(no_right.count, 0u);
  EXPECT_THAT(merge({}, {}, {1}, 3).positions, IsEmpty());
}

TEST(SlopMerge, AccumulatedSlopKeepsItsLowEightBits) {
  // 0 to 260 uses 260, kept as 4; 350 is then 90 + 4 = 94 away, within 300.
  const SlopMerge first = merge({0}, {}, {260}, 300);
  EXPECT_THAT(first.slops, ElementsAre(4, 4));
  Positions left = first.positions;
  std::vector<uint8_t> slops = first.slops;
  Positions scratch;
  std::vector<uint8_t> scratch_slops;
  // The match depends on the cut to 8 bits: with the full 260 carried along, 350 would cost 90 +
  // 260 = 350 and miss the limit of 300.
  EXPECT_EQ(positions_intersection_with_slop(left, slops, Positions{350}, 300, SlopMergeMode::Count, scratch,
                                             scratch_slops),
            1u);
}

TEST(SlopMerge, DistanceNearTheTopOfThePositionRangeDoesNotWrap) {
  // In 32 bits the distance plus the slop 1 would wrap to 0.
  const SlopMerge out = merge({0}, {1}, {0xFFFFFFFFu}, 10);
  EXPECT_EQ(out.count, 0u);
  EXPECT_THAT(out.positions, IsEmpty());
}

}  // namespace
}  // namespace trovex
