// MustConjunction: the Must clauses of a boolean query walked for the top candidates: the
// documents every clause holds, each one's exact score (the very additions Intersection makes,
// in its member order), and a bound of that score from the members' block maxima that costs no
// decoding. Term scorers are called directly; dense filter terms are bit tests and constants; a
// term given with its dense bit set is walked by the bits, its postings only moved to a document
// when it is scored (block maxima come from the skip list alone); a bit set of one score (a
// prefix's) behind the lead is a bit test too. Owns its members; one thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "trovex/core/scorer.h"
#include "trovex/query/dense_term_scorer.h"
#include "trovex/query/intersection.h"
#include "trovex/query/term_scorer.h"

namespace trovex {

// A Must clause's scorer, with the bit set of its documents when it is a dense term scorer.
// `probe`: a scorer made by Weight::probe_scorer, never walked: it is asked holds() at each
// document the other members agree on.
struct MustMember {
  std::unique_ptr<Scorer> scorer;
  std::shared_ptr<const DenseTerm> docs;
  bool probe = false;
};

class MustConjunction {
 public:
  // `members`: the Must clause scorers in clause order. REQUIRES: at least one that is no probe.
  explicit MustConjunction(std::vector<MustMember> members);
  MustConjunction(const MustConjunction&) = delete;
  MustConjunction& operator=(const MustConjunction&) = delete;

  // The first document all members hold; END_OF_DOCS when none.
  DocId first() { return doc_ = align(lead_doc()); }
  // The next one after the current document. REQUIRES: the last answer was not END_OF_DOCS.
  DocId next() { return doc_ = align(lead_advance()); }

  // Of the current document: with one member its score, else (first + second) + (0 + the
  // others in order), the members ordered as Intersection orders them.
  Score score() {
    if (members_.size() == 1) return member_score(members_[0]);
    Score others = 0.0f;
    for (size_t i = 2; i < members_.size(); ++i) others = others + member_score(members_[i]);
    return (member_score(members_[0]) + member_score(members_[1])) + others;
  }
  // At least score(): the same additions over the members' bounds (a term's block maximum, a
  // dense term's or a uniform scorer's constant, another scorer's bound at the document, or its
  // score where it has none; a phrase bounds from frequencies, so its positions are counted only
  // for documents that are scored). Kept while every term member stays in its block; beside other
  // scorers, what the rest add is kept so and only theirs is asked again (per_doc_bound).
  Score score_bound(DocId d) {
    if (d < bound_end_) return bound_;
    if (d < fixed_end_) return per_doc_bound(d);
    DocId until = END_OF_DOCS;
    const auto bound_of = [&](Member& m) -> Score {
      if (m.dense != nullptr || m.uniform) return m.kept_bound();
      if (m.term != nullptr) {
        // A term's block maximum is kept until the document leaves its block: beside another
        // scorer, the bound is asked for every document.
        if (d >= m.block_end) {
          if (m.walk_bits != nullptr) m.term->skip_blocks_to(d);
          m.block_end = uint64_t{m.term->last_doc_in_block()} + 1;
          m.block_max = m.term->block_max_score();
        }
        until = std::min(until, static_cast<DocId>(m.block_end - 1));
        return m.kept_bound();
      }
      return scorer_bound(m, d);
    };
    Score bound;
    if (members_.size() == 1) {
      bound = bound_of(members_[0]);
    } else {
      Score others = 0.0f;
      for (size_t i = 2; i < members_.size(); ++i) others = others + bound_of(members_[i]);
      bound = (bound_of(members_[0]) + bound_of(members_[1])) + others;
    }
    bound_ = bound;
    // Another scorer's score holds for its document only.
    bound_end_ = all_terms_ ? uint64_t{until} + 1 : 0;
    if (!all_terms_ && per_doc_summable_) {
      // What the members that keep their bound for a block add, for the documents that follow in
      // it; an addend below zero or not finite keeps the walk on the exact additions.
      Score fixed = 0.0f;
      bool summable = true;
      for (const Member& m : members_) {
        if (!m.keeps_bound()) continue;
        const Score b = m.kept_bound();
        summable = summable && b >= 0.0f && std::isfinite(b);
        fixed = fixed + b;
      }
      fixed_bound_ = fixed;
      fixed_end_ = summable ? uint64_t{until} + 1 : 0;
    }
    return bound;
  }

  // The first error among the members, in member order.
  const Status& status() const;

 private:
  struct Member {
    Scorer* any = nullptr;
    TermQueryScorer* term = nullptr;         // when `any` is a term scorer
    const DenseTermScorer* dense = nullptr;  // when `any` is a dense term
    const DenseTerm* walk_bits = nullptr;    // a term scorer walked by its bit set
    bool probe = false;
    // Another scorer that gives each of its documents the same score (a prefix's bit set).
    bool uniform = false;
    Score uniform_score = 0.0f;
    // A term's block maximum, for the documents below block_end.
    uint64_t block_end = 0;
    Score block_max = 0.0f;
    // Whether its bound holds for the documents of a block (a constant's, a term's block maximum).
    bool keeps_bound() const { return dense != nullptr || uniform || term != nullptr; }
    // That bound, a term's as score_bound() last loaded it. REQUIRES: keeps_bound().
    Score kept_bound() const { return dense != nullptr ? dense->constant_score() : uniform ? uniform_score : block_max; }
  };

  // Another scorer's bound at `d`, or its score where it has none.
  static Score scorer_bound(const Member& m, DocId d) {
    const Score bound = m.any->score_bound_at(d);
    return std::isinf(bound) ? m.any->score() : bound;
  }

  // Below fixed_end_: fixed_bound_ plus the other members' bounds at `d`, a hair above, since the
  // additions come in another order than the score's: finite addends of one sign are rounded at
  // most once each, far below the margin. A bound below zero (a negative boost) puts the walk back
  // on the exact additions for good.
  Score per_doc_bound(DocId d) {
    Score rest = 0.0f;
    for (const Member* m : per_doc_) {
      const Score b = scorer_bound(*m, d);
      if (!(b >= 0.0f)) {
        per_doc_summable_ = false;
        fixed_end_ = 0;
        return score_bound(d);
      }
      rest = rest + b;
    }
    return (fixed_bound_ + rest) * kScoreBoundMargin;
  }

  static DocId seek_member(const Member& m, DocId target) {
    return m.term != nullptr ? m.term->seek(target) : m.any->seek(target);
  }
  Score member_score(const Member& m) const {
    if (m.dense != nullptr) return m.dense->constant_score();
    if (m.uniform) return m.uniform_score;
    if (m.term == nullptr) return m.any->score();
    // Its bits say it holds the document; only a damaged block (an error status() reports) ends
    // the postings short of it.
    if (m.walk_bits != nullptr && m.term->seek(doc_) != doc_) return 0.0f;
    return m.term->score();
  }
  DocId lead_doc() const;
  DocId lead_advance();
  // The first document from `candidate` on (where the lead stands) that every member holds.
  DocId align(DocId candidate);
  // Whether every probe holds `candidate`, which all other members hold.
  bool probes_hold(DocId candidate) {
    for (const Member& m : probes_) {
      if (!m.any->holds(candidate)) return false;
    }
    return true;
  }

  std::vector<MustMember> owned_;
  std::vector<Member> members_;               // Intersection's order
  std::vector<Member> walked_;                // the members that are not dense terms, same order
  std::vector<const DenseTerm*> dense_terms_;  // the dense ones, same order
  // Behind a walked lead, the words of every member tested by its bits: the dense terms and the
  // bit sets of one score (every document below max_doc has its bit). Same order.
  std::vector<const uint64_t*> bit_tests_;
  std::vector<Member> probes_;                 // same order
  bool all_terms_ = true;  // every member a term scorer, a dense term or a uniform scorer
  const TermQueryScorer* norms_ = nullptr;  // the first term member, whose field norms the scores read
  // The bits of the documents below it are being loaded; at most kBitsAhead documents at a time.
  static constexpr uint64_t kBitsAhead = 8192;
  uint64_t bits_loaded_until_ = 0;
  uint64_t bit_words_ = UINT64_MAX;  // the words every bit test holds
  DocId dense_doc_ = 0;                        // the current document when every member is dense
  DocId doc_ = END_OF_DOCS;                    // the current document
  uint64_t bound_end_ = 0;  // score_bound() holds bound_ for the documents below it
  Score bound_ = 0.0f;
  // The members whose bound is asked at each document, same order.
  std::vector<const Member*> per_doc_;
  uint64_t fixed_end_ = 0;  // per_doc_bound() holds for the documents below it
  Score fixed_bound_ = 0.0f;
  bool per_doc_summable_ = true;
};

}  // namespace trovex
