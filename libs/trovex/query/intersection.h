// Intersection: the documents every member holds, scored (left + right) + the others' sum.
// Owns its members; one thread.
//
// Why it orders its members as it does: they are sorted by ascending estimated_len (stably, so
// equal estimates keep the given order), so the rarest member drives the candidates. The two
// cheapest, left and right, leapfrog each other; the others are only sought to documents those two
// already share. Instances: left and right as Scorer handles (general), as TermQueryScorers held
// directly (term: their final methods inline, so the two members that carry nearly all the work
// cost no virtual call), or as any other iterator type the caller uses (phrase postings).
#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "trovex-common/fatal.h"
#include "trovex/core/scorer.h"

namespace trovex {

// The first document every member holds, with every member standing on it; END_OF_DOCS (every
// member exhausted) when there is none. REQUIRES: at least one member (fatal otherwise).
DocId align_on_common_doc(std::span<DocIterator* const> members);

template <typename Lead, typename Other>
class Intersection final : public Scorer {
 public:
  // The members in ascending estimated_len order, already aligned on their first common doc.
  Intersection(std::unique_ptr<Lead> left, std::unique_ptr<Lead> right, std::vector<std::unique_ptr<Other>> others)
      : left_(std::move(left)), right_(std::move(right)), others_(std::move(others)) {
    all_members_.push_back(left_.get());
    all_members_.push_back(right_.get());
    for (const auto& other : others_) all_members_.push_back(other.get());
  }
  Intersection(const Intersection&) = delete;
  Intersection& operator=(const Intersection&) = delete;

  DocId advance() override {
    DocId candidate = left_->advance();
    while (true) {
      while (true) {
        const DocId right_doc = right_->seek(candidate);
        candidate = left_->seek(right_doc);
        if (candidate == right_doc) break;
      }
      bool all_hold = true;
      for (const auto& other : others_) {
        const DocId d = other->seek(candidate);
        if (d > candidate) {
          candidate = left_->seek(d);
          all_hold = false;
          break;
        }
      }
      if (all_hold) return candidate;
    }
  }

  DocId seek(DocId target) override {
    left_->seek(target);
    return align_on_common_doc(all_members_);
  }

  DocId doc() const override { return left_->doc(); }
  uint32_t estimated_len() const override { return left_->estimated_len(); }
  // A member that fails ends, and with it the intersection: the first error of left, right, then
  // the others.
  const Status& status() const override {
    const Status& lead = first_error(left_->status(), right_->status());
    if (!lead.ok()) return lead;
    for (const auto& other : others_) {
      if (!other->status().ok()) return other->status();
    }
    return lead;
  }

  // (left + right) + (the others' scores added in order from 0.0).
  Score score() override {
    if constexpr (requires(Lead& lead, Other& other) {
                    lead.score();
                    other.score();
                  }) {
      Score others_sum = 0.0f;
      for (const auto& other : others_) others_sum = others_sum + other->score();
      return (left_->score() + right_->score()) + others_sum;
    } else {
      return 0.0f;  // iterators without scores (phrase postings) are only walked
    }
  }

  Lead& left() { return *left_; }
  Lead& right() { return *right_; }
  std::span<const std::unique_ptr<Other>> others() const { return others_; }

 private:
  std::unique_ptr<Lead> left_;
  std::unique_ptr<Lead> right_;
  std::vector<std::unique_ptr<Other>> others_;
  std::vector<DocIterator*> all_members_;  // left, right, others: the list seek aligns
};

// Stable sort by ascending estimated_len.
template <typename Member>
void sort_by_estimated_len(std::vector<std::unique_ptr<Member>>& members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a->estimated_len() < b->estimated_len(); });
}

// The intersection of `members`, sorted and aligned; it stands on END_OF_DOCS when the members
// share no document. REQUIRES: two or more members ("assertion failed: num_docsets >= 2").
template <typename Member>
std::unique_ptr<Intersection<Member, Member>> intersection_new(std::vector<std::unique_ptr<Member>> members) {
  if (members.size() < 2) fatal("assertion failed: num_docsets >= 2");
  sort_by_estimated_len(members);
  std::vector<DocIterator*> aligned;
  for (const auto& member : members) aligned.push_back(member.get());
  align_on_common_doc(aligned);
  std::unique_ptr<Member> left = std::move(members[0]);
  std::unique_ptr<Member> right = std::move(members[1]);
  members.erase(members.begin(), members.begin() + 2);
  return std::make_unique<Intersection<Member, Member>>(std::move(left), std::move(right), std::move(members));
}

// The boolean weight's intersection: a list of one gives that scorer itself; members sharing no
// document give an EmptyScorer at once (they are dropped, unless one ended with an error, which
// the intersection then keeps); two TermQueryScorers in front give the term instance. REQUIRES:
// at least one scorer.
std::unique_ptr<Scorer> intersection_of_scorers(std::vector<std::unique_ptr<Scorer>> scorers);

}  // namespace trovex
