#include "trovex/query/must_conjunction.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

#include "trovex-common/fatal.h"
#include "trovex/query/bitset.h"
#include "trovex/query/uniform_scorer.h"

namespace trovex {

MustConjunction::MustConjunction(std::vector<MustMember> members) : owned_(std::move(members)) {
  if (owned_.empty()) fatal("assertion failed: !docsets.is_empty()");
  // sort_by_estimated_len's order (stable, ascending), without its buffer: a handful of members.
  for (size_t i = 1; i < owned_.size(); ++i) {
    for (size_t j = i; j > 0 && owned_[j].scorer->estimated_len() < owned_[j - 1].scorer->estimated_len(); --j) {
      std::swap(owned_[j], owned_[j - 1]);
    }
  }
  members_.reserve(owned_.size());
  walked_.reserve(owned_.size());
  dense_terms_.reserve(owned_.size());
  bit_tests_.reserve(owned_.size());
  for (const MustMember& member : owned_) {
    Scorer* scorer = member.scorer.get();
    // Both types are final: the exact type tells, cheaper than a cast that searches.
    const std::type_info& type = typeid(*scorer);
    Member m;
    m.any = scorer;
    m.probe = member.probe;
    m.term = type == typeid(TermQueryScorer) ? static_cast<TermQueryScorer*>(scorer) : nullptr;
    m.dense = type == typeid(DenseTermScorer) ? static_cast<const DenseTermScorer*>(scorer) : nullptr;
    // The rarest member walked by its own documents leads: a dense term there is cheaper walked by
    // its postings (decoded anyway for its scores); behind it, bits replace the seeks.
    if (m.term != nullptr && member.docs != nullptr && !walked_.empty()) {
      m.walk_bits = member.docs.get();
      // Its bits also find each document's entry, so the seeks that score it decode no documents.
      m.term->postings().walk_by_bits(m.walk_bits);
    }
    if (m.term == nullptr && m.dense == nullptr && !m.probe) {
      const std::optional<Score> uniform = scorer->uniform_score();
      m.uniform = uniform.has_value();
      m.uniform_score = uniform.value_or(0.0f);
    }
    // A bit set of one score (a prefix's words) behind the lead is tested by its bits too, rather
    // than sought through its words one call at a time.
    const uint64_t* set_words = nullptr;
    if (type == typeid(UniformScorer<BitsetDocIterator>) && !walked_.empty()) {
      const auto& words = static_cast<UniformScorer<BitsetDocIterator>*>(scorer)->iterator().bitset().words();
      set_words = words.data();
      bit_words_ = std::min<uint64_t>(bit_words_, words.size());
    }
    if (m.term == nullptr && m.dense == nullptr && !m.uniform) all_terms_ = false;
    members_.push_back(m);
    if (m.probe) {
      probes_.push_back(m);
    } else if (m.dense != nullptr) {
      dense_terms_.push_back(&m.dense->term());
      bit_tests_.push_back(m.dense->term().words.data());
      bit_words_ = std::min<uint64_t>(bit_words_, m.dense->term().words.size());
    } else if (m.walk_bits != nullptr) {
      dense_terms_.push_back(m.walk_bits);
      bit_tests_.push_back(m.walk_bits->words.data());
      bit_words_ = std::min<uint64_t>(bit_words_, m.walk_bits->words.size());
    } else if (set_words != nullptr) {
      bit_tests_.push_back(set_words);
    } else {
      walked_.push_back(m);
    }
  }
  for (Member& m : members_) {
    if (!m.keeps_bound()) per_doc_.push_back(&m);
  }
  if (walked_.empty() && dense_terms_.empty()) fatal("assertion failed: a member that is no probe");
  const auto first_term =
      std::find_if(members_.begin(), members_.end(), [](const Member& m) { return m.term != nullptr; });
  if (first_term != members_.end()) norms_ = first_term->term;
}

DocId MustConjunction::lead_doc() const {
  if (!walked_.empty()) return walked_[0].any->doc();
  return dense_terms_[0]->next_from(0);
}

DocId MustConjunction::lead_advance() {
  if (!walked_.empty()) {
    const Member& lead = walked_[0];
    return lead.term != nullptr ? lead.term->advance() : lead.any->advance();
  }
  return dense_doc_ == END_OF_DOCS ? END_OF_DOCS : dense_terms_[0]->next_from(dense_doc_ + 1);
}

DocId MustConjunction::align(DocId candidate) {
  if (walked_.empty()) {
    // Dense terms only: the first document from candidate on whose bits are all set.
    while (candidate != END_OF_DOCS) {
      bool all = true;
      for (size_t i = 1; i < dense_terms_.size(); ++i) {
        if (!dense_terms_[i]->contains(candidate)) {
          all = false;
          break;
        }
      }
      if (all && probes_hold(candidate)) break;
      candidate = dense_terms_[0]->next_from(candidate + 1);
    }
    dense_doc_ = candidate;
    return candidate;
  }
  const Member& lead = walked_[0];
  while (candidate != END_OF_DOCS) {
    // The bits the lead's block will test load at once, rather than one miss at a time.
    if (candidate >= bits_loaded_until_ && lead.term != nullptr && !bit_tests_.empty()) {
      // Eight words to a cache line; the sets all cover bit_words_ words.
      const uint64_t last = std::min<uint64_t>(lead.term->last_doc_in_block(), uint64_t{candidate} + kBitsAhead);
      const uint64_t end_word = std::min<uint64_t>((last >> 6) + 1, bit_words_);
      for (const uint64_t* words : bit_tests_) {
        for (uint64_t w = (candidate >> 6) & ~uint64_t{7}; w < end_word; w += 8) __builtin_prefetch(words + w);
      }
      bits_loaded_until_ = last + 1;
    }
    // The bits first: a bit test costs less than a seek, which they spare where they fail.
    bool all = true;
    for (const uint64_t* words : bit_tests_) {
      if (((words[candidate >> 6] >> (candidate & 63)) & 1) == 0) {
        candidate = seek_member(lead, candidate + 1);
        all = false;
        break;
      }
    }
    if (!all) continue;
    // The bounds and scores read the document's field norm next: it loads while the other members
    // are sought.
    if (norms_ != nullptr) norms_->prefetch_fieldnorm(candidate);
    for (size_t i = 1; i < walked_.size(); ++i) {
      const DocId d = seek_member(walked_[i], candidate);
      if (d > candidate) {
        candidate = seek_member(lead, d);
        all = false;
        break;
      }
    }
    if (!all) continue;
    if (probes_hold(candidate)) return candidate;
    candidate = seek_member(lead, candidate + 1);
  }
  return END_OF_DOCS;
}

const Status& MustConjunction::status() const {
  for (const Member& m : members_) {
    if (!m.any->status().ok()) return m.any->status();
  }
  return members_[0].any->status();
}

}  // namespace trovex
