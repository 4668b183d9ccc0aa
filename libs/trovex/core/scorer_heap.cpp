#include "trovex/core/scorer_heap.h"

#include <utility>

namespace trovex {
namespace {

// Moves heap[position] up while its document is smaller than its parent's.
void rise(ScorerHeap& heap, size_t position) {
  while (position > 0) {
    const size_t parent = (position - 1) / 2;
    if (!(heap[position].doc < heap[parent].doc)) break;
    std::swap(heap[position], heap[parent]);
    position = parent;
  }
}

}  // namespace

ScorerHeap scorer_heap_build(std::vector<ScorerHeapEntry> entries) {
  ScorerHeap heap = std::move(entries);
  const size_t size = heap.size();
  for (size_t start = size / 2; start-- > 0;) {
    size_t position = start;
    while (true) {
      const size_t left = 2 * position + 1;
      if (left >= size) break;
      const size_t right = left + 1;
      const size_t child = right < size && heap[right].doc <= heap[left].doc ? right : left;
      if (!(heap[child].doc < heap[position].doc)) break;
      std::swap(heap[position], heap[child]);
      position = child;
    }
  }
  return heap;
}

std::optional<ScorerHeapEntry> scorer_heap_pop(ScorerHeap& heap) {
  if (heap.empty()) return std::nullopt;
  ScorerHeapEntry last = std::move(heap.back());
  heap.pop_back();
  if (heap.empty()) return last;
  ScorerHeapEntry root = std::move(heap[0]);
  // Sink the hole from the root to a leaf, each step to the child with the smaller document
  // (the right one on a tie), pulling that child up.
  size_t hole = 0;
  const size_t size = heap.size();
  while (true) {
    const size_t left = 2 * hole + 1;
    if (left >= size) break;
    const size_t right = left + 1;
    const size_t child = right < size && heap[right].doc <= heap[left].doc ? right : left;
    heap[hole] = std::move(heap[child]);
    hole = child;
  }
  heap[hole] = std::move(last);
  rise(heap, hole);
  return root;
}

void scorer_heap_push(ScorerHeap& heap, ScorerHeapEntry entry) {
  heap.push_back(std::move(entry));
  rise(heap, heap.size() - 1);
}

}  // namespace trovex
