// The binary min-heap on current document in which the quorum union keeps its sub-scorers: the
// children of entry i are 2i + 1 and 2i + 2, and no child's document is below its parent's. Its
// tie rule (a sinking hole takes the right child when both documents are equal; a rising entry
// stops at an equal parent) fixes which of two scorers on the same document comes out first.
// One thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "trovex/core/scorer.h"

namespace trovex {

struct ScorerHeapEntry {
  std::unique_ptr<Scorer> scorer;
  DocId doc = END_OF_DOCS;  // the scorer's current document
};

using ScorerHeap = std::vector<ScorerHeapEntry>;

// Arranges `entries`, taken in list order, into a heap by sifting each parent down from the last
// one to the root (a parent swaps with its smaller child, the right one on a tie, while that
// child's document is below its own).
ScorerHeap scorer_heap_build(std::vector<ScorerHeapEntry> entries);
// Removes and returns the entry with the smallest document; none when the heap is empty.
std::optional<ScorerHeapEntry> scorer_heap_pop(ScorerHeap& heap);
// Appends the entry and lets it rise while its document is below its parent's.
void scorer_heap_push(ScorerHeap& heap, ScorerHeapEntry entry);

}  // namespace trovex
