// QuorumUnion: the documents at least `minimum_number_should_match` members hold, scored with the
// scores of every member that holds them. Owns its members; one thread.
//
// Why it orders its children as it does: the members sit in a binary min-heap on their current
// document (core/scorer_heap.h); each step pops them in document order, counts those on the same
// document and moves each on, and hands the document out once a later document starts coming out.
// The heap's tie rules fix the order in which members on one document are popped, which is the
// order their scores are added in.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "trovex/core/scorer_heap.h"
#include "trovex/query/score_accumulator.h"

namespace trovex {

template <typename Accumulator>
class QuorumUnion final : public Scorer {
 public:
  // Stands on the first qualifying document; on END_OF_DOCS, its members untouched, when it has
  // fewer members than the minimum.
  QuorumUnion(std::vector<std::unique_ptr<Scorer>> members, uint64_t minimum_number_should_match,
              AccumulatorFactory<Accumulator> accumulator_factory)
      : minimum_number_should_match_(minimum_number_should_match), accumulator_(accumulator_factory()) {
    const size_t member_count = members.size();
    std::vector<ScorerHeapEntry> entries;
    entries.reserve(member_count);
    for (auto& member : members) {
      const DocId d = member->doc();
      entries.push_back({std::move(member), d});
    }
    heap_ = scorer_heap_build(std::move(entries));
    if (member_count >= minimum_number_should_match_) advance();
  }

  DocId advance() override {
    uint64_t holders = 0;
    while (auto popped = scorer_heap_pop(heap_)) {
      ScorerHeapEntry entry = std::move(*popped);
      if (entry.doc == END_OF_DOCS) {  // exhausted: dropped here, its error kept
        if (dropped_error_.ok() && !entry.scorer->status().ok()) [[unlikely]] dropped_error_ = entry.scorer->status();
        continue;
      }
      if (entry.doc != doc_) {
        if (holders >= minimum_number_should_match_) {
          scorer_heap_push(heap_, std::move(entry));
          score_ = accumulator_.score();
          return doc_;
        }
        doc_ = entry.doc;
        accumulator_.clear();
        holders = 0;
      }
      accumulator_.update(*entry.scorer);
      entry.doc = entry.scorer->advance();
      scorer_heap_push(heap_, std::move(entry));
      ++holders;
    }
    // Every member has run out; the last candidate counts only if enough of them held it.
    if (holders < minimum_number_should_match_) doc_ = END_OF_DOCS;
    score_ = accumulator_.score();
    return doc_;
  }

  DocId doc() const override { return doc_; }

  // A failed member ends and drops out while the others walk on: the first error of the members
  // dropped, then of those in the heap.
  const Status& status() const override {
    if (!dropped_error_.ok()) return dropped_error_;
    for (const auto& entry : heap_) {
      if (!entry.scorer->status().ok()) return entry.scorer->status();
    }
    return dropped_error_;
  }

  // The largest estimate among the members still in the heap; 0 when it is empty.
  uint32_t estimated_len() const override {
    uint32_t largest = 0;
    for (const auto& entry : heap_) largest = std::max(largest, entry.scorer->estimated_len());
    return largest;
  }

  Score score() override { return score_; }

 private:
  ScorerHeap heap_;
  uint64_t minimum_number_should_match_;
  Accumulator accumulator_;
  DocId doc_ = END_OF_DOCS;
  Score score_ = 0.0f;
  Status dropped_error_;
};

// One member gives that member itself; otherwise a QuorumUnion.
template <typename Accumulator>
std::unique_ptr<Scorer> quorum_union_new(std::vector<std::unique_ptr<Scorer>> members,
                                         uint64_t minimum_number_should_match,
                                         AccumulatorFactory<Accumulator> accumulator_factory) {
  if (members.size() == 1) return std::move(members[0]);
  return std::make_unique<QuorumUnion<Accumulator>>(std::move(members), minimum_number_should_match,
                                                    accumulator_factory);
}

}  // namespace trovex
