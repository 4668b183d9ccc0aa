// Phrase position matching: the tests a phrase scorer runs on a document where all its terms
// occur, over ascending lists of shifted positions (each term's positions plus its offset, so an
// exact phrase gives one value shared by all terms). Slopped matching chains the members one by
// one and carries, per surviving left position, the slop used so far in 8 bits (low byte kept).
// Pure functions over caller-owned buffers; one thread per buffer set.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace trovex {

// The five working lists of one phrase scorer, made once with room for 100 entries and reused for
// every document: emptied, never shrunk.
struct PhrasePositionBuffers {
  PhrasePositionBuffers();

  std::vector<uint32_t> left_positions;
  std::vector<uint32_t> right_positions;
  // Parallel to left_positions; an index beyond its end reads as 0.
  std::vector<uint8_t> left_slops;
  std::vector<uint32_t> scratch_positions;
  std::vector<uint8_t> scratch_slops;
};

// Left becomes the positions present in both lists, in order.
void intersect_positions(std::vector<uint32_t>& left, std::span<const uint32_t> right);
uint32_t count_common_positions(std::span<const uint32_t> left, std::span<const uint32_t> right);
bool has_common_position(std::span<const uint32_t> left, std::span<const uint32_t> right);

// Two-term slop count: each right position within `slop` of a left one counts once and consumes
// every left position up to it.
uint32_t count_positions_within_slop(std::span<const uint32_t> left, std::span<const uint32_t> right, uint32_t slop);
// Whether some pair lies within `slop` by plain distance.
bool has_positions_within_slop(std::span<const uint32_t> left, std::span<const uint32_t> right, uint32_t slop);

enum class SlopMergeMode : uint8_t {
  Count,  // count the matches, write nothing
  Write,  // also replace the left lists by the merged positions and their accumulated slops
};

// Merges one more member into the accumulated left list, with each left position's slop added to
// its distance. Answers the number of matches. In Write mode the output keeps its emission order,
// which need not be ascending, and the scratch lists come back empty.
uint32_t positions_intersection_with_slop(std::vector<uint32_t>& left_positions, std::vector<uint8_t>& left_slops,
                                          std::span<const uint32_t> right_positions, uint32_t slop,
                                          SlopMergeMode mode, std::vector<uint32_t>& scratch_positions,
                                          std::vector<uint8_t>& scratch_slops);

// Whether the members' positions on the current document make the phrase within `slop`.
// `fill(member, out)` appends member's shifted positions to the emptied `out`; members are
// numbered in the scorer's member order (rarest first). With `phrase_count` set the scorer is
// scoring: the whole last list is walked and the number of phrase occurrences stored; without it
// the answer stops at the first qualifying pair and the last member is compared by plain distance,
// so the two modes may differ on three or more terms with slop. REQUIRES: num_terms >= 2.
template <typename FillPositions>
bool phrase_positions_match(PhrasePositionBuffers& buffers, uint32_t num_terms, uint32_t slop,
                            uint32_t* phrase_count, FillPositions&& fill) {
  buffers.left_positions.clear();
  fill(0u, buffers.left_positions);
  if (slop > 0) buffers.left_slops.clear();

  for (uint32_t member = 1; member + 1 < num_terms; ++member) {
    buffers.right_positions.clear();
    fill(member, buffers.right_positions);
    if (slop == 0) {
      intersect_positions(buffers.left_positions, buffers.right_positions);
    } else {
      positions_intersection_with_slop(buffers.left_positions, buffers.left_slops, buffers.right_positions, slop,
                                       SlopMergeMode::Write, buffers.scratch_positions, buffers.scratch_slops);
    }
    if (buffers.left_positions.empty()) {
      if (phrase_count != nullptr) *phrase_count = 0;
      return false;
    }
  }

  buffers.right_positions.clear();
  fill(num_terms - 1, buffers.right_positions);

  if (phrase_count == nullptr) {
    return slop == 0 ? has_common_position(buffers.left_positions, buffers.right_positions)
                     : has_positions_within_slop(buffers.left_positions, buffers.right_positions, slop);
  }
  uint32_t count = 0;
  if (slop == 0) {
    count = count_common_positions(buffers.left_positions, buffers.right_positions);
  } else if (num_terms == 2) {
    count = count_positions_within_slop(buffers.left_positions, buffers.right_positions, slop);
  } else {
    count = positions_intersection_with_slop(buffers.left_positions, buffers.left_slops, buffers.right_positions,
                                             slop, SlopMergeMode::Count, buffers.scratch_positions,
                                             buffers.scratch_slops);
  }
  *phrase_count = count;
  return count > 0;
}

}  // namespace trovex
