/*
 * Merges two ascending lists of term positions to find where a phrase matches. Each merge holds
 * one index per list and steps the side with the smaller value, so it takes time linear in both
 * lengths. There are three tests: equal positions, positions within a slop, and positions within a
 * slop that also counts what each left position has used already. For each test one function stops
 * at the next match and leaves a cursor past it, and another counts matches from a cursor;
 * phrase_positions_count joins the two. positions_intersection_with_slop can also rewrite the left
 * list, ready for a further merge.
 */
#include "trovex/query/phrase_positions.h"

#include <algorithm>

namespace trovex {

namespace {

constexpr size_t kInitialBufferEntries = 100;

// Widened so that a slop added to a distance near 2^32 cannot wrap into a small value.
uint64_t distance(uint32_t a, uint32_t b) { return a >= b ? uint64_t{a} - b : uint64_t{b} - a; }

// The same through the sign mask, which compiles without a branch.
inline uint64_t distance_without_branch(uint32_t a, uint32_t b) {
  const int64_t difference = int64_t{a} - int64_t{b};
  // The shift gives 0 for a difference of zero or more and -1 below it. For a = 3 and b = 5 the
  // difference is -2: -2 ^ -1 is 1, and 1 - (-1) is 2. With sign 0 both operations change nothing.
  const int64_t sign = difference >> 63;
  return static_cast<uint64_t>((difference ^ sign) - sign);
}

// A missing slop counts as 0, so an empty slop list stands for left positions that have used none
// yet.
uint8_t slop_at(const std::vector<uint8_t>& slops, size_t index) { return index < slops.size() ? slops[index] : 0; }

// Appends (position, slop), or keeps the smaller slop when the same position was emitted last.
template <typename List>
void emit(List& positions, std::vector<uint8_t>& slops, uint32_t position, uint64_t slop) {
  const auto low_byte = static_cast<uint8_t>(slop & 0xFF);
  // Only the last entry is compared. For an equal pair at 7 the merge emits 7 as the scanned
  // position and again as the pivot, and this leaves one entry.
  if (!positions.empty() && positions.back() == position) {
    slops.back() = std::min(slops.back(), low_byte);
    return;
  }
  positions.push_back(position);
  slops.push_back(low_byte);
}

}  // namespace

// The lists start out empty. The reserved slop vectors take 100 entries before they have to
// allocate. Only the left side and its scratch have slops, since right positions carry none.
PhrasePositionBuffers::PhrasePositionBuffers() {
  left_positions.write_at_end(kInitialBufferEntries);
  left_positions.clear();
  right_positions.write_at_end(kInitialBufferEntries);
  right_positions.clear();
  left_slops.reserve(kInitialBufferEntries);
  scratch_positions.write_at_end(kInitialBufferEntries);
  scratch_positions.clear();
  scratch_slops.reserve(kInitialBufferEntries);
}

// Keeps in `left` the positions both lists hold, working in place: kept never exceeds i, so a
// write cannot destroy a position still to be read. Both lists must ascend.
template <typename List>
void intersect_positions(List& left, std::span<const uint32_t> right) {
  size_t i = 0, j = 0, kept = 0;
  while (i < left.size() && j < right.size()) {
    if (left[i] == right[j]) {
      left[kept++] = left[i];
      ++i;
      ++j;
    } else if (left[i] > right[j]) {
      ++j;
    } else {
      ++i;
    }
  }
  // A list type with truncate() is shortened by it; std::vector has none and takes resize().
  if constexpr (requires { left.truncate(kept); }) {
    left.truncate(kept);
  } else {
    left.resize(kept);
  }
}

// The template's body is in this source file, so other files can link only against the list types
// instantiated here.
template void intersect_positions(std::vector<uint32_t>&, std::span<const uint32_t>);
template void intersect_positions(PositionList&, std::span<const uint32_t>);

uint32_t count_common_positions(std::span<const uint32_t> left, std::span<const uint32_t> right,
                                PositionCursor from) {
  // Without branches on the data: the lists interleave unpredictably.
  const uint32_t* l = left.data();
  const uint32_t* r = right.data();
  const size_t n = left.size(), m = right.size();
  size_t i = from.left, j = from.right;
  uint32_t count = 0;
  while (i < n && j < m) {
    const uint32_t a = l[i], b = r[j];
    // Equal positions step both indexes and unequal ones step the smaller side. With {2, 5, 9} and
    // {5, 9}, the 2 is passed alone, then 5 and 9 are counted, giving 2 in three rounds.
    i += static_cast<uint32_t>(a <= b);
    j += static_cast<uint32_t>(a >= b);
    count += static_cast<uint32_t>(a == b);
  }
  return count;
}

bool next_common_position(std::span<const uint32_t> left, std::span<const uint32_t> right, PositionCursor& at) {
  const uint32_t* l = left.data();
  const uint32_t* r = right.data();
  const size_t n = left.size(), m = right.size();
  size_t i = at.left, j = at.right;
  while (i < n && j < m) {
    const uint32_t a = l[i], b = r[j];
    if (a == b) {
      // The cursor goes past both matched positions, so the next call, or a count started from it,
      // does not see this pair again.
      at = {i + 1, j + 1};
      return true;
    }
    i += a < b ? 1 : 0;
    j += a > b ? 1 : 0;
  }
  at = {i, j};
  return false;
}

bool has_common_position(std::span<const uint32_t> left, std::span<const uint32_t> right) {
  PositionCursor at;
  return next_common_position(left, right, at);
}

// Each right position matches at most once and uses up every left position up to it. With left {3,
// 5}, right {6, 8} and slop 3, 3 matches 6 and 5 is then passed over because it is not above 6.
// The count is 1; without the skipping, 5 and 8 would make it 2.
uint32_t count_positions_within_slop(std::span<const uint32_t> left, std::span<const uint32_t> right, uint32_t slop,
                                     PositionCursor from) {
  const uint32_t* l = left.data();
  const uint32_t* r = right.data();
  const size_t n = left.size(), m = right.size();
  size_t i = from.left, j = from.right;
  uint32_t count = 0;
  // After a match every left position up to its right one is passed over before anything else is
  // compared; `skipping` stands for that walk. Flags are 0 or 1 and combined bitwise, so that the
  // loop keeps no branch on the data.
  uint32_t passed_up_to = 0;
  uint32_t skipping = 0;
  while (i < n && j < m) {
    const uint32_t a = l[i], b = r[j];
    // The walk ends at the first left position above the matched right one, and that position is
    // compared normally in this same round.
    skipping &= static_cast<uint32_t>(a <= passed_up_to);
    const uint32_t left_below = static_cast<uint32_t>(a < b);
    const uint32_t near = static_cast<uint32_t>(distance_without_branch(a, b) <= slop);
    const uint32_t match = near & (skipping ^ 1u);
    // While skipping, only the left index moves. Otherwise a match moves both, and a pair too far
    // apart moves its smaller side. Equal positions have distance 0 and so match under any slop.
    i += skipping | match | left_below;
    j += (skipping ^ 1u) & (match | (left_below ^ 1u));
    count += match;
    // The mask is all ones after a match and zero otherwise, so passed_up_to takes b or keeps its
    // value without a branch.
    const uint32_t matched_mask = 0u - match;
    passed_up_to = (b & matched_mask) | (passed_up_to & ~matched_mask);
    skipping |= match;
  }
  return count;
}

bool next_positions_within_slop(std::span<const uint32_t> left, std::span<const uint32_t> right, uint32_t slop,
                                PositionCursor& at) {
  const uint32_t* l = left.data();
  const uint32_t* r = right.data();
  const size_t n = left.size(), m = right.size();
  size_t i = at.left, j = at.right;
  while (i < n && j < m) {
    const uint32_t a = l[i], b = r[j];
    const bool left_below = a < b;
    // Subtracting the smaller value from the larger cannot wrap, and nothing is added to it, so 32
    // bits are enough here.
    if ((left_below ? b - a : a - b) <= slop) {
      // The right position uses every left position up to it.
      for (++i; i < n && l[i] <= b; ++i) {
      }
      at = {i, j + 1};
      return true;
    }
    i += left_below ? 1 : 0;
    j += left_below ? 0 : 1;
  }
  at = {i, j};
  return false;
}

bool has_positions_within_slop(std::span<const uint32_t> left, std::span<const uint32_t> right, uint32_t slop) {
  PositionCursor at;
  return next_positions_within_slop(left, right, slop, at);
}

uint32_t count_slop_merge_matches(std::span<const uint32_t> left_positions, std::span<const uint8_t> left_slops,
                                  std::span<const uint32_t> right_positions, uint32_t slop, PositionCursor from) {
  const uint32_t* l = left_positions.data();
  const uint32_t* r = right_positions.data();
  const size_t n = left_positions.size(), m = right_positions.size(), num_slops = left_slops.size();
  size_t i = from.left, j = from.right;
  uint32_t count = 0;
  while (i < n && j < m) {
    const uint64_t s = i < num_slops ? left_slops[i] : 0;
    const uint32_t a = l[i], b = r[j];
    const uint32_t left_below = static_cast<uint32_t>(a < b);
    // The slop already used counts against the limit: a left position 4 with slop 1 and a right
    // position 6 need 3, so they fail under slop 2. The sum is 64 bits wide and cannot wrap.
    const uint32_t near = static_cast<uint32_t>(distance_without_branch(a, b) + s <= slop);
    i += near | left_below;
    j += near | (left_below ^ 1u);
    count += near;
  }
  return count;
}

// Moves (i, j) to the slopped merge's next matching pair, stepping past the others without a branch
// on the data: false when a list ends first.
inline bool next_slop_merge_pair(std::span<const uint32_t> left_positions, std::span<const uint8_t> left_slops,
                                 std::span<const uint32_t> right_positions, uint32_t slop, size_t& i, size_t& j) {
  const uint32_t* l = left_positions.data();
  const uint32_t* r = right_positions.data();
  const size_t n = left_positions.size(), m = right_positions.size(), num_slops = left_slops.size();
  while (i < n && j < m) {
    const uint64_t s = i < num_slops ? left_slops[i] : 0;
    const uint32_t a = l[i], b = r[j];
    // The indexes stay on the matching pair, since the merge still has to read both positions;
    // callers step past it themselves.
    if (distance_without_branch(a, b) + s <= slop) return true;
    const uint32_t left_below = static_cast<uint32_t>(a < b);
    i += left_below;
    j += left_below ^ 1u;
  }
  return false;
}

bool next_slop_merge_match(std::span<const uint32_t> left_positions, std::span<const uint8_t> left_slops,
                           std::span<const uint32_t> right_positions, uint32_t slop, PositionCursor& at) {
  size_t i = at.left, j = at.right;
  const bool found = next_slop_merge_pair(left_positions, left_slops, right_positions, slop, i, j);
  // On failure one index is at its list's end, so calling again with this cursor returns false
  // again.
  at = found ? PositionCursor{i + 1, j + 1} : PositionCursor{i, j};
  return found;
}

// `first.rest` must stand just past the first match, under the same test that is counted here.
// That match is the 1 added, and only the remainder of the lists is walked.
uint32_t phrase_positions_count(const PhrasePositionBuffers& buffers, uint32_t slop, const PhraseFirstMatch& first) {
  const std::span<const uint32_t> left = buffers.left_positions;
  const std::span<const uint32_t> right = buffers.right_positions;
  switch (first.test) {
    case PhraseLastTest::None:
      return 0;
    case PhraseLastTest::Exact:
      return 1 + count_common_positions(left, right, first.rest);
    case PhraseLastTest::WithinSlop:
      return 1 + count_positions_within_slop(left, right, slop, first.rest);
    case PhraseLastTest::SlopMerge:
      return 1 + count_slop_merge_matches(left, buffers.left_slops, right, slop, first.rest);
  }
  return 0;
}

template <typename List>
uint32_t positions_intersection_with_slop(List& left_positions, std::vector<uint8_t>& left_slops,
                                          std::span<const uint32_t> right_positions, uint32_t slop,
                                          SlopMergeMode mode, List& scratch_positions,
                                          std::vector<uint8_t>& scratch_slops) {
  // Counting returns before any list is touched, so the left list and its slops stay as they were.
  if (mode == SlopMergeMode::Count) return count_slop_merge_matches(left_positions, left_slops, right_positions, slop);
  const size_t n = left_positions.size(), m = right_positions.size();
  // The loops for leftover positions read the last entry of the other list, so neither list may be
  // empty beyond this point.
  if (n == 0 || m == 0) {
    left_positions.clear();
    left_slops.clear();
    return 0;
  }
  List& out_positions = scratch_positions;
  std::vector<uint8_t>& out_slops = scratch_slops;
  out_positions.clear();
  out_slops.clear();

  size_t i = 0, j = 0;
  uint32_t count = 0;
  // The span stays valid through the loop because output goes to the scratch lists, which must be
  // other objects than the left ones.
  const std::span<const uint32_t> left_span = left_positions;
  while (next_slop_merge_pair(left_span, left_slops, right_positions, slop, i, j)) {
    const uint8_t s = slop_at(left_slops, i);
    const uint32_t l = left_positions[i], r = right_positions[j];
    // With left {4} at slop 0, right {6} and slop 3, d is 2: position 4 is emitted with 2, then
    // the pivot 6 with 2.
    uint64_t d = distance(l, r) + s;
    // Walk the list holding the smaller value up to the pivot, the larger one; every position
    // passed carries the left position's slop plus its own distance to the pivot.
    const bool scan_left = l < r;
    const uint32_t pivot = scan_left ? r : l;
    const size_t scan_size = scan_left ? n : m;
    size_t k = scan_left ? i : j;
    const auto scan_at = [&](size_t index) { return scan_left ? left_positions[index] : right_positions[index]; };
    emit(out_positions, out_slops, scan_at(k), d);
    for (++k; k < scan_size && scan_at(k) <= pivot; ++k) {
      d = distance(scan_at(k), pivot) + s;
      emit(out_positions, out_slops, scan_at(k), d);
    }
    // The pivot takes the slop of the last position passed, which in an ascending list is the one
    // nearest to it.
    emit(out_positions, out_slops, pivot, d);
    ++count;
    // Both sides advance by one, as in count_slop_merge_matches, so the two modes return the same
    // count.
    ++i;
    ++j;
  }

  // Leftover positions near enough to the other list's last one are kept but not counted. With
  // left {10, 12}, right {11} and slop 2, the pair 10 and 11 counts once, then 12 is added with
  // slop 1, giving {10, 11, 12}.
  if (i < n) {
    const uint32_t last_right = right_positions[m - 1];
    for (size_t k = i; k < n; ++k) {
      const uint64_t d = distance(left_positions[k], last_right) + slop_at(left_slops, k);
      if (d <= slop) emit(out_positions, out_slops, left_positions[k], d);
    }
  } else if (j < m) {
    const uint32_t last_left = left_positions[n - 1];
    const uint8_t last_slop = left_slops.empty() ? 0 : left_slops.back();
    for (size_t k = j; k < m; ++k) {
      const uint64_t d = distance(right_positions[k], last_left) + last_slop;
      if (d <= slop) emit(out_positions, out_slops, right_positions[k], d);
    }
  }
  // The swaps hand the result over without copying it. The scratch lists receive the old contents
  // and are cleared, and the slop vector keeps its capacity for the next merge.
  left_positions.swap(out_positions);
  left_slops.swap(out_slops);
  scratch_positions.clear();
  scratch_slops.clear();
  return count;
}

template uint32_t positions_intersection_with_slop(std::vector<uint32_t>&, std::vector<uint8_t>&,
                                                   std::span<const uint32_t>, uint32_t, SlopMergeMode,
                                                   std::vector<uint32_t>&, std::vector<uint8_t>&);
template uint32_t positions_intersection_with_slop(PositionList&, std::vector<uint8_t>&, std::span<const uint32_t>,
                                                   uint32_t, SlopMergeMode, PositionList&, std::vector<uint8_t>&);

}  // namespace trovex
