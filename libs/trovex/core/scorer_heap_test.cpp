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
  const Scorer* first_five = heap[0].scorer.get();
  const Scorer* seven = heap[1].scorer.get();
  const Scorer* second_five = heap[2].scorer.get();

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
  std::sort(docs.begin(), docs.end());
  std::vector<DocId> popped;
  while (auto e = scorer_heap_pop(heap)) popped.push_back(e->doc);
  EXPECT_EQ(popped, docs);
}

}  // namespace
}  // namespace trovex
