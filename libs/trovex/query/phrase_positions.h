// Phrase position matching: the tests a phrase scorer runs on a document where all its terms
// occur, over ascending lists of shifted positions (each term's positions plus its offset, so an
// exact phrase gives one value shared by all terms). Slopped matching chains the members one by
// one and carries, per surviving left position, the slop used so far in 8 bits (low byte kept).
// Pure functions over caller-owned buffers; one thread per buffer set.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "trovex/positions/positions_format.h"

namespace trovex {

// A list of positions that keeps its storage from one document to the next, with room past its end
// for the decoder's whole-group writes (kPositionWriteSlack).
class PositionList {
 public:
  using value_type = uint32_t;
  using const_iterator = const uint32_t*;

  PositionList() = default;
  PositionList(std::initializer_list<uint32_t> values) { assign(std::span<const uint32_t>(values.begin(), values.size())); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint32_t* data() const { return storage_.data(); }
  const uint32_t* begin() const { return storage_.data(); }
  const uint32_t* end() const { return storage_.data() + size_; }
  uint32_t operator[](size_t index) const { return storage_[index]; }
  uint32_t& operator[](size_t index) { return storage_[index]; }
  uint32_t back() const { return storage_[size_ - 1]; }
  operator std::span<const uint32_t>() const { return {storage_.data(), size_}; }

  void clear() { size_ = 0; }
  void push_back(uint32_t value) {
    if (size_ == storage_.size()) grow(size_ + 1);
    storage_[size_++] = value;
  }
  // Keeps the first `size` entries. REQUIRES: size <= size().
  void truncate(size_t size) { size_ = size; }
  void assign(std::span<const uint32_t> values) {
    clear();
    write_at_end(values.size());
    std::copy(values.begin(), values.end(), storage_.begin());
  }
  // Makes `count` more entries, unwritten, with kPositionWriteSlack free ones after them, and
  // answers the first of them.
  uint32_t* write_at_end(size_t count) {
    if (size_ + count + kPositionWriteSlack > storage_.size()) grow(size_ + count + kPositionWriteSlack);
    uint32_t* at = storage_.data() + size_;
    size_ += count;
    return at;
  }
  void swap(PositionList& other) noexcept {
    storage_.swap(other.storage_);
    std::swap(size_, other.size_);
  }
  friend bool operator==(const PositionList& a, const PositionList& b) { return std::ranges::equal(a, b); }

 private:
  void grow(size_t at_least) { storage_.resize(std::max(at_least, 2 * storage_.size())); }

  std::vector<uint32_t> storage_;  // as long as the room; entries from size_ on are free
  size_t size_ = 0;
};

// The five working lists of one phrase scorer, made once with room for 100 entries and reused for
// every document: emptied, never shrunk.
struct PhrasePositionBuffers {
  PhrasePositionBuffers();

  PositionList left_positions;
  PositionList right_positions;
  // Parallel to left_positions; an index beyond its end reads as 0.
  std::vector<uint8_t> left_slops;
  PositionList scratch_positions;
  std::vector<uint8_t> scratch_slops;
};

// Where a walk over a left and a right list stands: the next index of each.
struct PositionCursor {
  size_t left = 0;
  size_t right = 0;
};

// Left becomes the positions present in both lists, in order. For std::vector<uint32_t> and
// PositionList.
template <typename List>
void intersect_positions(List& left, std::span<const uint32_t> right);
// The walks below answer the same as from the start when `from` is where an earlier walk stood,
// so a count can go on from its first match.
uint32_t count_common_positions(std::span<const uint32_t> left, std::span<const uint32_t> right,
                                PositionCursor from = {});
bool has_common_position(std::span<const uint32_t> left, std::span<const uint32_t> right);
// The first common position from `at` on: true with `at` just past it.
bool next_common_position(std::span<const uint32_t> left, std::span<const uint32_t> right, PositionCursor& at);

// Two-term slop count: each right position within `slop` of a left one counts once and consumes
// every left position up to it.
uint32_t count_positions_within_slop(std::span<const uint32_t> left, std::span<const uint32_t> right, uint32_t slop,
                                     PositionCursor from = {});
// Whether some pair lies within `slop` by plain distance: the count's first match.
bool has_positions_within_slop(std::span<const uint32_t> left, std::span<const uint32_t> right, uint32_t slop);
// The count's first match from `at` on: true with `at` where the count goes on after it.
bool next_positions_within_slop(std::span<const uint32_t> left, std::span<const uint32_t> right, uint32_t slop,
                                PositionCursor& at);

// The matches positions_intersection_with_slop counts (each left position's slop added to its
// distance; an index beyond the slops reads 0), from `from` on; and its first match from `at` on,
// true with `at` just past it.
uint32_t count_slop_merge_matches(std::span<const uint32_t> left_positions, std::span<const uint8_t> left_slops,
                                  std::span<const uint32_t> right_positions, uint32_t slop, PositionCursor from = {});
bool next_slop_merge_match(std::span<const uint32_t> left_positions, std::span<const uint8_t> left_slops,
                           std::span<const uint32_t> right_positions, uint32_t slop, PositionCursor& at);

enum class SlopMergeMode : uint8_t {
  Count,  // count the matches, write nothing
  Write,  // also replace the left lists by the merged positions and their accumulated slops
};

// Merges one more member into the accumulated left list, with each left position's slop added to
// its distance. Answers the number of matches. In Write mode the output keeps its emission order,
// which need not be ascending, and the scratch lists come back empty. For std::vector<uint32_t>
// and PositionList.
template <typename List>
uint32_t positions_intersection_with_slop(List& left_positions, std::vector<uint8_t>& left_slops,
                                          std::span<const uint32_t> right_positions, uint32_t slop,
                                          SlopMergeMode mode, List& scratch_positions,
                                          std::vector<uint8_t>& scratch_slops);

// How the last member was compared on a document, and where that walk goes on after its first
// match: enough to count the phrase later from the buffers.
enum class PhraseLastTest : uint8_t {
  None = 0,    // no match
  Exact,       // common positions
  WithinSlop,  // two terms with slop, or the unscored test by plain distance
  SlopMerge,   // three or more terms with slop, scoring: the accumulated slops count
};
struct PhraseFirstMatch {
  PhraseLastTest test = PhraseLastTest::None;
  PositionCursor rest;
};

// Whether the members' positions on the current document make the phrase within `slop`.
// `fill(member, out)` appends member's shifted positions to the emptied PositionList `out`; members are
// numbered in the scorer's member order (rarest first). `scoring` picks the test whose matches
// phrase_positions_count counts; without it the last member is compared by plain distance, so the
// two may differ on three or more terms with slop. The walk stops at the first match, kept in
// `first`. With three or more terms, `stop_before_last(n)` is asked before the last member is read,
// n being the entries the others left (at least 1, and at least the phrase count): true ends the
// walk there without a match. REQUIRES: num_terms >= 2.
template <typename FillPositions, typename StopBeforeLast>
bool phrase_positions_first_match(PhrasePositionBuffers& buffers, uint32_t num_terms, uint32_t slop, bool scoring,
                                  FillPositions&& fill, PhraseFirstMatch& first, StopBeforeLast&& stop_before_last) {
  first = PhraseFirstMatch{};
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
    if (buffers.left_positions.empty()) return false;
  }
  if (num_terms > 2 && stop_before_last(buffers.left_positions.size())) return false;

  buffers.right_positions.clear();
  fill(num_terms - 1, buffers.right_positions);

  PhraseLastTest test = PhraseLastTest::WithinSlop;
  bool matched = false;
  if (slop == 0) {
    test = PhraseLastTest::Exact;
    matched = next_common_position(buffers.left_positions, buffers.right_positions, first.rest);
  } else if (scoring && num_terms > 2) {
    test = PhraseLastTest::SlopMerge;
    matched = next_slop_merge_match(buffers.left_positions, buffers.left_slops, buffers.right_positions, slop,
                                    first.rest);
  } else {
    matched = next_positions_within_slop(buffers.left_positions, buffers.right_positions, slop, first.rest);
  }
  if (matched) first.test = test;
  return matched;
}

template <typename FillPositions>
bool phrase_positions_first_match(PhrasePositionBuffers& buffers, uint32_t num_terms, uint32_t slop, bool scoring,
                                  FillPositions&& fill, PhraseFirstMatch& first) {
  return phrase_positions_first_match(buffers, num_terms, slop, scoring, std::forward<FillPositions>(fill), first,
                                      [](size_t) { return false; });
}

// The number of phrase occurrences of the document phrase_positions_first_match last tested:
// its first match and those after it, or 0 when it did not match. The buffers are as it left them.
uint32_t phrase_positions_count(const PhrasePositionBuffers& buffers, uint32_t slop, const PhraseFirstMatch& first);

// phrase_positions_first_match, scoring when `phrase_count` is set, which then receives the
// document's phrase count.
template <typename FillPositions>
bool phrase_positions_match(PhrasePositionBuffers& buffers, uint32_t num_terms, uint32_t slop,
                            uint32_t* phrase_count, FillPositions&& fill) {
  PhraseFirstMatch first;
  const bool matched = phrase_positions_first_match(buffers, num_terms, slop, phrase_count != nullptr,
                                                    std::forward<FillPositions>(fill), first);
  if (phrase_count != nullptr) *phrase_count = phrase_positions_count(buffers, slop, first);
  return matched;
}

}  // namespace trovex
