// BufferedUnion: the disjunction of its members, each document once, scored by combining the
// scores of the members that hold it. Owns its members; one thread.
//
// Why it orders its members as it does: instead of merging members document by document, it
// loads windows of 4096 document numbers (the horizon), draining each member in turn up to the
// horizon's end into a bit set and per-document accumulators, then hands the set bits out in
// ascending order. Members are visited in list order, and an exhausted member is swapped out for
// the last one, so the list order - and with it the order in which a document's scores are added
// - changes as members run out. That order is part of the score's bit pattern and is kept.
//
// Four instances: members held as Scorer handles or as TermQueryScorers directly (whose final
// methods inline, so postings and BM25 are read without a virtual call per document), each with
// the sum or the no-score accumulator.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "trovex-common/bit_count.h"
#include "trovex-common/fatal.h"
#include "trovex/core/scorer.h"
#include "trovex/query/score_accumulator.h"

namespace trovex {

inline constexpr uint32_t kHorizonDocs = 4096;
inline constexpr size_t kHorizonWords = kHorizonDocs / 64;

template <typename Member, typename Accumulator>
class BufferedUnion final : public Scorer {
 public:
  // Drops the members already exhausted (the others keep their order) and stands on the smallest
  // member document, or on END_OF_DOCS when none is left.
  BufferedUnion(std::vector<std::unique_ptr<Member>> members, AccumulatorFactory<Accumulator> accumulator_factory)
      : members_(std::move(members)) {
    for (size_t i = 0; i < members_.size();) {
      if (members_[i]->doc() == END_OF_DOCS) {
        keep_error(*members_[i]);
        members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    if constexpr (Accumulator::kScores) accumulators_.assign(kHorizonDocs, accumulator_factory());
    advance();
  }
  BufferedUnion(const BufferedUnion&) = delete;
  BufferedUnion& operator=(const BufferedUnion&) = delete;

  DocId advance() override {
    while (true) {
      for (; cursor_ < kHorizonWords; ++cursor_) {
        uint64_t& word = horizon_bits_[cursor_];
        if (word == 0) continue;
        const uint32_t offset = static_cast<uint32_t>(cursor_ * 64 + std::countr_zero(word));
        word &= word - 1;
        doc_ = horizon_start_ + offset;
        if constexpr (Accumulator::kScores) {
          score_ = accumulators_[offset].score();
          accumulators_[offset].clear();
        } else {
          score_ = 1.0f;
        }
        return doc_;
      }
      if (!refill()) {
        doc_ = END_OF_DOCS;
        return doc_;
      }
    }
  }

  DocId seek(DocId target) override {
    if (doc_ >= target) return doc_;
    const uint32_t gap = target - horizon_start_;
    if (gap >= kHorizonDocs) {
      // Beyond the horizon: nothing loaded can be wanted; move the members to the target directly.
      horizon_bits_.fill(0);
      if constexpr (Accumulator::kScores) {
        for (Accumulator& slot : accumulators_) slot.clear();
      }
      for (size_t i = 0; i < members_.size();) {
        Member& member = *members_[i];
        if (member.doc() < target && member.seek(target) == END_OF_DOCS) {
          remove_member(i);
          continue;
        }
        ++i;
      }
      if (!refill()) {
        doc_ = END_OF_DOCS;
        return doc_;
      }
      return advance();
    }
    const size_t word = gap / 64;
    if (word < cursor_) fatal("buffered union seek before its cursor");
    for (; cursor_ < word; ++cursor_) {
      horizon_bits_[cursor_] = 0;
      if constexpr (Accumulator::kScores) {
        for (size_t k = cursor_ * 64; k < cursor_ * 64 + 64; ++k) accumulators_[k].clear();
      }
    }
    while (advance() < target) {
    }
    return doc_;
  }

  DocId doc() const override { return doc_; }

  // A failed member ends and drops out while the others walk on: the first error of the members
  // dropped, then of those left.
  const Status& status() const override {
    if (!dropped_error_.ok()) return dropped_error_;
    for (const auto& member : members_) {
      if (!member->status().ok()) return member->status();
    }
    return dropped_error_;
  }

  // The largest estimate among the members left; 0 when none is.
  uint32_t estimated_len() const override {
    uint32_t largest = 0;
    for (const auto& member : members_) largest = std::max(largest, member->estimated_len());
    return largest;
  }

  // Counts set bits a word at a time; consumes the union, which then stands on END_OF_DOCS like
  // every consumed iterator (so a second count answers 0).
  uint32_t count_all() override {
    if (doc_ == END_OF_DOCS) return 0;
    uint32_t n = 1;
    for (size_t w = cursor_; w < kHorizonWords; ++w) n += count_ones(horizon_bits_[w]);
    while (true) {
      horizon_bits_.fill(0);
      if (!refill()) break;
      for (uint64_t word : horizon_bits_) n += count_ones(word);
    }
    cursor_ = kHorizonWords;
    doc_ = END_OF_DOCS;
    return n;
  }

  Score score() override { return score_; }

 private:
  // Loads the next horizon from the smallest member document; false when no member is left.
  bool refill() {
    if (members_.empty()) return false;
    DocId start = END_OF_DOCS;
    for (const auto& member : members_) start = std::min(start, member->doc());
    horizon_start_ = start;
    cursor_ = 0;
    doc_ = start;
    const DocId horizon_end = start + kHorizonDocs;
    for (size_t i = 0; i < members_.size();) {
      Member& member = *members_[i];
      const DocId d = member.doc();
      if (d >= horizon_end) {
        ++i;
        continue;
      }
      const uint32_t offset = d - start;
      horizon_bits_[offset / 64] |= uint64_t{1} << (offset % 64);
      if constexpr (Accumulator::kScores) accumulators_[offset].update(member);
      if (member.advance() == END_OF_DOCS) remove_member(i);
    }
    return true;
  }

  // Keeps the error of a member about to be dropped, unless one is kept already.
  void keep_error(const Member& member) {
    if (dropped_error_.ok() && !member.status().ok()) [[unlikely]] dropped_error_ = member.status();
  }

  // The last member takes position i.
  void remove_member(size_t i) {
    keep_error(*members_[i]);
    if (i + 1 != members_.size()) members_[i] = std::move(members_.back());
    members_.pop_back();
  }

  std::vector<std::unique_ptr<Member>> members_;
  // Bit b of word w: document horizon_start_ + 64 w + b. Fixed and allocation-free, and bits are
  // cleared as they are handed out, which the engine's BitSet does not offer.
  std::array<uint64_t, kHorizonWords> horizon_bits_{};
  // Slot k belongs to document horizon_start_ + k; empty with the no-score kind.
  std::vector<Accumulator> accumulators_;
  size_t cursor_ = kHorizonWords;  // word being handed out; kHorizonWords when used up
  DocId horizon_start_ = 0;
  DocId doc_ = 0;
  Score score_ = 0.0f;
  Status dropped_error_;
};

template <typename Member, typename Accumulator>
std::unique_ptr<BufferedUnion<Member, Accumulator>> buffered_union_new(
    std::vector<std::unique_ptr<Member>> members, AccumulatorFactory<Accumulator> accumulator_factory) {
  return std::make_unique<BufferedUnion<Member, Accumulator>>(std::move(members), accumulator_factory);
}

}  // namespace trovex
