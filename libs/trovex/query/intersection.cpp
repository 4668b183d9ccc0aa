/*
 * Aligns doc iterators on a common document and builds the intersection of a list of scorers.
 * intersection_of_scorers sorts the members by estimate, aligns them, and only then picks the
 * instance by which members are term scorers. The order matters: the first two become left and
 * right, and the instances expect members that already stand together.
 */
#include "trovex/query/intersection.h"

#include <algorithm>

#include "trovex/core/empty_scorer.h"
#include "trovex/query/term_scorer.h"

namespace trovex {

DocId align_on_common_doc(std::span<DocIterator* const> members) {
  if (members.empty()) fatal("assertion failed: !docsets.is_empty()");
  DocId candidate = 0;
  for (const DocIterator* member : members) candidate = std::max(candidate, member->doc());
  while (true) {
    bool all_on_candidate = true;
    // Raising the candidate restarts the round from the first member, so a full round without a
    // raise proves agreement. The candidate only grows; an exhausted member raises it to
    // END_OF_DOCS, where the others follow.
    for (DocIterator* member : members) {
      const DocId d = member->seek(candidate);
      if (d > candidate) {
        candidate = d;
        all_on_candidate = false;
        break;
      }
    }
    if (all_on_candidate) return candidate;
  }
}

std::unique_ptr<Scorer> intersection_of_scorers(std::vector<std::unique_ptr<Scorer>> scorers) {
  if (scorers.empty()) fatal("assertion failed: num_docsets >= 2");
  if (scorers.size() == 1) return std::move(scorers[0]);
  sort_by_estimated_len(scorers);
  std::vector<DocIterator*> aligned;
  for (const auto& scorer : scorers) aligned.push_back(scorer.get());
  // An exhausted member and a failed one both stand on END_OF_DOCS, so the statuses must be read
  // before the members are dropped.
  if (align_on_common_doc(aligned) == END_OF_DOCS &&
      std::all_of(scorers.begin(), scorers.end(), [](const auto& s) { return s->status().ok(); })) {
    return std::make_unique<EmptyScorer>();
  }
  std::unique_ptr<Scorer> left = std::move(scorers[0]);
  std::unique_ptr<Scorer> right = std::move(scorers[1]);
  scorers.erase(scorers.begin(), scorers.begin() + 2);
  const auto is_term = [](const std::unique_ptr<Scorer>& s) { return dynamic_cast<TermQueryScorer*>(s.get()) != nullptr; };
  // all_of is true for an empty list, so two term scorers alone take this branch.
  if (is_term(left) && is_term(right) && std::all_of(scorers.begin(), scorers.end(), is_term)) {
    // Every member a term scorer (filters and words): no virtual call at all.
    std::vector<std::unique_ptr<TermQueryScorer>> others;
    others.reserve(scorers.size());
    // The reserve above keeps emplace_back from allocating, so nothing can throw between release
    // and the new owner.
    for (auto& scorer : scorers) others.emplace_back(static_cast<TermQueryScorer*>(scorer.release()));
    return std::make_unique<Intersection<TermQueryScorer, TermQueryScorer>>(
        std::unique_ptr<TermQueryScorer>(static_cast<TermQueryScorer*>(left.release())),
        std::unique_ptr<TermQueryScorer>(static_cast<TermQueryScorer*>(right.release())), std::move(others));
  }
  if (is_term(left) && is_term(right)) {
    std::unique_ptr<TermQueryScorer> left_term(static_cast<TermQueryScorer*>(left.release()));
    std::unique_ptr<TermQueryScorer> right_term(static_cast<TermQueryScorer*>(right.release()));
    return std::make_unique<Intersection<TermQueryScorer, Scorer>>(std::move(left_term), std::move(right_term),
                                                                   std::move(scorers));
  }
  return std::make_unique<Intersection<Scorer, Scorer>>(std::move(left), std::move(right), std::move(scorers));
}

}  // namespace trovex
