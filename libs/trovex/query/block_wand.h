// block_wand_union: threshold pruning over the union of term scorers of one segment. Calls back,
// in ascending document order, every document whose summed score is strictly above the current
// threshold (which each call answers anew), and skips documents and whole postings blocks that
// provably cannot beat it. Answers the first error among the scorers (in their given order) once
// the walk is over: a scorer that fails ends and drops out like an exhausted one. Consumes the
// scorers; runs on the caller's thread.
//
// Why it orders its children as it does: the working list is kept sorted by current document
// (stably, so scorers on one document keep their earlier order). Running sums of each term's
// bound over its whole postings pick the pivot; the block maxima of the scorers up to the pivot
// decide, from the skip lists alone, whether the pivot's blocks are worth decoding. Scores of one
// document are added in list order from -0.0, so the list order is part of the score's bits.
//
// A scorer type T needs doc, seek, advance, score, status, skip_blocks_to, last_doc_in_block,
// block_max_score, and a free function wand_term_max_score(const T&) found by argument lookup.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "trovex/core/weight.h"
#include "trovex/query/term_scorer.h"

namespace trovex {
namespace block_wand_detail {

template <typename T>
struct Entry {
  T* scorer;
  Score term_max_score;
};

// Stable by current document: insertion sort for short lists, which allocates nothing.
template <typename T>
void sort_by_doc(std::vector<Entry<T>>& list) {
  if (list.size() <= 20) {
    for (size_t i = 1; i < list.size(); ++i) {
      for (size_t j = i; j > 0 && list[j].scorer->doc() < list[j - 1].scorer->doc(); --j) {
        std::swap(list[j], list[j - 1]);
      }
    }
    return;
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const Entry<T>& a, const Entry<T>& b) { return a.scorer->doc() < b.scorer->doc(); });
}

// The entry at `moved` has moved forward: let it sink past every entry on a smaller document.
template <typename T>
void restore_order_from(std::vector<Entry<T>>& list, size_t moved) {
  if (moved >= list.size()) return;
  const DocId moved_doc = list[moved].scorer->doc();
  for (size_t i = moved + 1; i < list.size(); ++i) {
    if (list[i].scorer->doc() >= moved_doc) break;
    std::swap(list[i - 1], list[i]);
  }
}

// The last entry takes position i.
template <typename T>
void remove_entry(std::vector<Entry<T>>& list, size_t i) {
  if (i + 1 != list.size()) list[i] = list.back();
  list.pop_back();
}

}  // namespace block_wand_detail

// No document of the term scores above its model's bound.
inline Score wand_term_max_score(const TermQueryScorer& scorer) { return scorer.model().upper_bound(); }

template <typename T>
Status block_wand_union(std::vector<std::unique_ptr<T>> scorers, Score threshold, const ThresholdCallback& callback) {
  using block_wand_detail::Entry;
  std::vector<Entry<T>> list;
  list.reserve(scorers.size());
  for (const auto& scorer : scorers) list.push_back({scorer.get(), wand_term_max_score(*scorer)});
  block_wand_detail::sort_by_doc(list);

  while (!list.empty()) {
    // The pivot: the first entry at which the running bound beats the threshold.
    size_t pivot = list.size();
    Score running_bound = 0.0f;
    for (size_t i = 0; i < list.size(); ++i) {
      running_bound = running_bound + list[i].term_max_score;
      if (running_bound > threshold) {
        pivot = i;
        break;
      }
    }
    if (pivot == list.size()) break;
    const DocId pivot_doc = list[pivot].scorer->doc();
    if (pivot_doc == END_OF_DOCS) break;
    size_t pivot_len = pivot + 1;
    while (pivot_len < list.size() && list[pivot_len].scorer->doc() == pivot_doc) ++pivot_len;

    Score block_bound = 0.0f;
    for (size_t i = 0; i < pivot_len; ++i) {
      list[i].scorer->skip_blocks_to(pivot_doc);
      block_bound = block_bound + list[i].scorer->block_max_score();
    }

    if (threshold >= block_bound) {
      // These blocks cannot win: move the scorer with the greatest bound (the latest on a tie)
      // just past the nearest block end, but not beyond any scorer outside the pivot range.
      size_t moved = pivot_len - 1;
      DocId target = list[moved].scorer->last_doc_in_block();
      Score best = list[moved].term_max_score;
      for (size_t i = pivot_len - 1; i-- > 0;) {
        target = std::min(target, list[i].scorer->last_doc_in_block());
        if (list[i].term_max_score > best) {
          best = list[i].term_max_score;
          moved = i;
        }
      }
      if (target != END_OF_DOCS) ++target;
      for (size_t i = pivot_len; i < list.size(); ++i) target = std::min(target, list[i].scorer->doc());
      list[moved].scorer->seek(target);
      block_wand_detail::restore_order_from(list, moved);
      continue;
    }

    // Bring the entries before the pivot onto the pivot document.
    bool all_on_pivot = true;
    for (size_t i = pivot; i-- > 0;) {
      const DocId d = list[i].scorer->seek(pivot_doc);
      if (d == pivot_doc) continue;
      if (d == END_OF_DOCS) block_wand_detail::remove_entry(list, i);
      block_wand_detail::restore_order_from(list, i);
      all_on_pivot = false;
      break;
    }
    if (!all_on_pivot) continue;

    Score score = -0.0f;
    for (size_t i = 0; i < pivot_len; ++i) score = score + list[i].scorer->score();
    if (score > threshold) threshold = callback(pivot_doc, score);

    for (size_t i = 0; i < pivot_len; ++i) list[i].scorer->advance();
    for (size_t i = 0; i < list.size();) {
      if (list[i].scorer->doc() == END_OF_DOCS) {
        block_wand_detail::remove_entry(list, i);
      } else {
        ++i;
      }
    }
    block_wand_detail::sort_by_doc(list);
  }
  for (const auto& scorer : scorers) {
    if (!scorer->status().ok()) return scorer->status();
  }
  return ok_status();
}

}  // namespace trovex
