/*
 * Checks the order in which the scorer heap gives up its entries, ties included. Each entry gets
 * its own empty scorer and a document number set by hand. The heap functions compare only that
 * number, so the scorer's address tells apart two entries on the same document.
 */
#include "trovex/core/scorer_heap.h"

#include <gtest/gtest.h>

#include <random>

#include "trovex/core/empty_scorer.h"

namespace trovex {
namespace {

ScorerHeapEntry entry(DocId doc) { return {std::make_unique<EmptyScorer>(), doc}; }

TEST(ScorerHeap, EqualDocumentsComeOutInTheTieRulesOrder) {
  ScorerHeap heap;
  heap.push_back(entry(5));
  heap.push_back(entry(7));
  heap.push_back(entry(5));
  // Taken before any pop: moving an entry moves its unique_ptr but leaves the scorer at the same
  // address.
  const Scorer* first_five = heap[0].scorer.get();
  const Scorer* seven = heap[1].scorer.get();
  const Scorer* second_five = heap[2].scorer.get();

  // The first pop lifts the back entry (the second 5) out before the hole sinks, so 7 is the only
  // child left to pull up. The 5 then lands below 7 and rises past it to the root.
  auto a = scorer_heap_pop(heap);
  auto b = scorer_heap_pop(heap);
  auto c = scorer_heap_pop(heap);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->scorer.get(), first_five);
  EXPECT_EQ(b->scorer.get(), second_five);
  EXPECT_EQ(c->scorer.get(), seven);
  EXPECT_EQ(c->doc, 7u);
  EXPECT_FALSE(scorer_heap_pop(heap).has_value());
}

TEST(ScorerHeap, PopsInAscendingDocumentOrder) {
  std::mt19937 rng(3);
  ScorerHeap heap;
  std::vector<DocId> docs;
  for (int i = 0; i < 200; ++i) {
    const DocId d = rng() % 50;
    docs.push_back(d);
    scorer_heap_push(heap, entry(d));
  }
  // 200 draws from 50 values must repeat some, so equality with the sorted list also shows that no
  // duplicate is lost.
  std::sort(docs.begin(), docs.end());
  std::vector<DocId> popped;
  while (auto e = scorer_heap_pop(heap)) popped.push_back(e->doc);
  EXPECT_EQ(popped, docs);
}

TEST(ScorerHeap, BuildSiftsParentsDownWithTheRightChildOnTies) {
  // [9, 4, 4]: the root sinks to the right child, which ties with the left one.
  std::vector<ScorerHeapEntry> entries;
  for (DocId d : {9u, 4u, 4u}) entries.push_back(entry(d));
  const Scorer* right_four = entries[2].scorer.get();
  ScorerHeap heap = scorer_heap_build(std::move(entries));
  ASSERT_EQ(heap.size(), 3u);
  EXPECT_EQ(heap[0].scorer.get(), right_four);
  EXPECT_EQ(heap[1].doc, 4u);
  EXPECT_EQ(heap[2].doc, 9u);

  std::mt19937 rng(5);
  for (int round = 0; round < 50; ++round) {
    std::vector<ScorerHeapEntry> random_entries;
    std::vector<DocId> docs;
    for (int i = 0, n = static_cast<int>(rng() % 40); i < n; ++i) {
      docs.push_back(rng() % 20);
      random_entries.push_back(entry(docs.back()));
    }
    ScorerHeap built = scorer_heap_build(std::move(random_entries));
    // Starts at 1 because the root has no parent; equal documents may stand in either place.
    for (size_t i = 1; i < built.size(); ++i) EXPECT_LE(built[(i - 1) / 2].doc, built[i].doc);
    std::sort(docs.begin(), docs.end());
    std::vector<DocId> popped;
    while (auto e = scorer_heap_pop(built)) popped.push_back(e->doc);
    EXPECT_EQ(popped, docs);
  }
}

}  // namespace
}  // namespace trovex
