#include "trovex/query/phrase_positions.h"

#include <algorithm>

namespace trovex {

namespace {

constexpr size_t kInitialBufferEntries = 100;

// Widened so that a slop added to a distance near 2^32 cannot wrap into a small value.
uint64_t distance(uint32_t a, uint32_t b) { return a >= b ? uint64_t{a} - b : uint64_t{b} - a; }

uint8_t slop_at(const std::vector<uint8_t>& slops, size_t index) { return index < slops.size() ? slops[index] : 0; }

// Appends (position, slop), or keeps the smaller slop when the same position was emitted last.
void emit(std::vector<uint32_t>& positions, std::vector<uint8_t>& slops, uint32_t position, uint64_t slop) {
  const auto low_byte = static_cast<uint8_t>(slop & 0xFF);
  if (!positions.empty() && positions.back() == position) {
    slops.back() = std::min(slops.back(), low_byte);
    return;
  }
  positions.push_back(position);
  slops.push_back(low_byte);
}

}  // namespace

PhrasePositionBuffers::PhrasePositionBuffers() {
  left_positions.reserve(kInitialBufferEntries);
  right_positions.reserve(kInitialBufferEntries);
  left_slops.reserve(kInitialBufferEntries);
  scratch_positions.reserve(kInitialBufferEntries);
  scratch_slops.reserve(kInitialBufferEntries);
}

void intersect_positions(std::vector<uint32_t>& left, std::span<const uint32_t> right) {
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
  left.resize(kept);
}

uint32_t count_common_positions(std::span<const uint32_t> left, std::span<const uint32_t> right) {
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

bool has_common_position(std::span<const uint32_t> left, std::span<const uint32_t> right) {
  size_t i = 0, j = 0;
  while (i < left.size() && j < right.size()) {
    if (left[i] == right[j]) return true;
    if (left[i] > right[j]) {
      ++j;
    } else {
      ++i;
    }
  }
  return false;
}

uint32_t count_positions_within_slop(std::span<const uint32_t> left, std::span<const uint32_t> right, uint32_t slop) {
  size_t i = 0, j = 0;
  uint32_t count = 0;
  while (i < left.size() && j < right.size()) {
    const uint32_t l = left[i], r = right[j];
    if (l >= r && l - r > slop) {
      ++j;
    } else if (l < r && r - l > slop) {
      ++i;
    } else {
      ++count;
      ++j;
      // The right position used every left position up to it.
      ++i;
      while (i < left.size() && left[i] <= r) ++i;
    }
  }
  return count;
}

bool has_positions_within_slop(std::span<const uint32_t> left, std::span<const uint32_t> right, uint32_t slop) {
  size_t i = 0, j = 0;
  while (i < left.size() && j < right.size()) {
    const uint32_t l = left[i], r = right[j];
    if (l >= r && l - r > slop) {
      ++j;
    } else if (l < r && r - l > slop) {
      ++i;
    } else {
      return true;
    }
  }
  return false;
}

uint32_t positions_intersection_with_slop(std::vector<uint32_t>& left_positions, std::vector<uint8_t>& left_slops,
                                          std::span<const uint32_t> right_positions, uint32_t slop,
                                          SlopMergeMode mode, std::vector<uint32_t>& scratch_positions,
                                          std::vector<uint8_t>& scratch_slops) {
  const bool write = mode == SlopMergeMode::Write;
  const size_t n = left_positions.size(), m = right_positions.size();
  if (n == 0 || m == 0) {
    if (write) {
      left_positions.clear();
      left_slops.clear();
    }
    return 0;
  }
  std::vector<uint32_t>& out_positions = scratch_positions;
  std::vector<uint8_t>& out_slops = scratch_slops;
  out_positions.clear();
  out_slops.clear();

  size_t i = 0, j = 0;
  uint32_t count = 0;
  while (i < n && j < m) {
    const uint8_t s = slop_at(left_slops, i);
    const uint32_t l = left_positions[i], r = right_positions[j];
    uint64_t d = 0;
    if (l < r) {
      d = uint64_t{r} - l + s;
      if (d > slop) {
        ++i;
        continue;
      }
    } else {
      d = uint64_t{l} - r + s;
      if (d > slop) {
        ++j;
        continue;
      }
    }
    if (write) {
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
      emit(out_positions, out_slops, pivot, d);
    }
    ++count;
    ++i;
    ++j;
  }
  if (!write) return count;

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
  left_positions.swap(out_positions);
  left_slops.swap(out_slops);
  scratch_positions.clear();
  scratch_slops.clear();
  return count;
}

}  // namespace trovex
