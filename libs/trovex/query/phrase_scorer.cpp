/*
 * Finds the documents where the terms of a phrase stand at their relative positions, exactly or
 * within a slop, and scores them. The weight opens one postings list per term and segment, and the
 * scorer holds these as members, each with a shift that makes an exact occurrence read as one
 * number. Walking with advance() and seek() aligns the members on a shared document and then tests
 * positions. Probing asks about a target the caller names, possibly over postings lent by another
 * walk. Damaged positions are recorded in status_, which turns later tests negative.
 */
#include "trovex/query/phrase_scorer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "trovex-common/debug_text.h"
#include "trovex/core/empty_scorer.h"
#include "trovex/query/searcher_statistics.h"
#include "trovex/reader/segment_reader.h"

namespace trovex {

Status check_phrase_field(const Schema& schema, Field field) {
  const FieldEntry& entry = schema.get_field_entry(field);
  const FieldTypeKind kind = entry.field_type.kind();
  const TextFieldIndexing* indexing = entry.field_type.indexing_options();
  // Indexing options can be null, so that is tested before the record level is read. Frequencies
  // without positions are not enough.
  const bool has_positions = (kind == FieldTypeKind::Str || kind == FieldTypeKind::JsonObject) &&
                             indexing != nullptr && indexing->record == RecordLevel::WithFreqsAndPositions;
  if (has_positions) return Status();
  return EngineError::schema_error("Applied phrase query on field " + debug_quote(entry.name) +
                                   ", which does not have positions indexed");
}

Result<std::unique_ptr<Weight>> PhraseQuery::weight(const ScoringMode& mode) const {
  TROVEX_RETURN_IF_ERROR(check_phrase_field(scoring_mode_schema(mode), field_));
  std::optional<Bm25Model> bm25;
  if (mode.is_scoring_enabled()) {
    std::vector<Term> terms;
    for (const PhraseTerm& phrase_term : phrase_terms_) terms.push_back(phrase_term.term);
    TROVEX_ASSIGN_OR_RETURN(Bm25Model model, bm25_model_for_terms(SearcherStatistics(*mode.searcher()), terms));
    bm25 = std::move(model);
  }
  return std::unique_ptr<Weight>(std::make_unique<PhraseWeight>(phrase_terms_, std::move(bm25), slop_));
}

void PhraseQuery::visit_terms(const TermVisitor& visitor) const { phrase_visit_terms(phrase_terms_, visitor); }

// Without scoring, or when the lookup yields nothing, each document gets the same constant, so the
// scorer can be built either way.
Result<FieldnormLookup> phrase_fieldnorms(const SegmentReader& reader, Field field, bool scoring) {
  if (scoring) {
    TROVEX_ASSIGN_OR_RETURN(std::optional<FieldnormLookup> lookup,
                            fieldnorm_lookup_for_field(reader.fieldnorm_readers(), field.field_id(), reader.max_doc()));
    if (lookup) return std::move(*lookup);
  }
  return FieldnormLookup::constant(reader.max_doc(), 1);
}

Result<std::optional<std::vector<PhrasePostings>>> phrase_postings(const SegmentReader& reader,
                                                                   std::span<const PhraseTerm> terms) {
  std::vector<PhrasePostings> pairs;
  pairs.reserve(terms.size());
  for (const PhraseTerm& phrase_term : terms) {
    TROVEX_ASSIGN_OR_RETURN(std::shared_ptr<const FieldPostingsReader> field,
                            reader.field_postings(phrase_term.term.field()));
    TROVEX_ASSIGN_OR_RETURN(std::optional<TermInfo> info, field->termdict.get(phrase_term.term.payload()));
    // A phrase needs each of its terms, so one that the segment lacks settles the answer before
    // further postings are opened.
    if (!info) return std::optional<std::vector<PhrasePostings>>();
    TROVEX_ASSIGN_OR_RETURN(SegmentPostings postings,
                            segment_postings_for_term(field->data, *info, RecordLevel::WithFreqsAndPositions));
    pairs.emplace_back(phrase_term.offset, std::move(postings));
  }
  return std::optional<std::vector<PhrasePostings>>(std::move(pairs));
}

namespace {

// Every term of one occurrence starting at P reads P + base, base being the largest offset plus
// `extra_offset`; wraps like the positions do. In ascending document frequency, equal ones in the
// given order.
std::vector<OffsetPostings> phrase_members(std::vector<LendablePhrasePostings> terms, uint32_t extra_offset) {
  uint64_t max_offset = 0;
  for (const LendablePhrasePostings& term : terms) max_offset = std::max(max_offset, term.offset);
  // With offsets 0, 1 and 3 and no extra offset the base is 3 and the shifts are 3, 2 and 0. An
  // occurrence starting at 10 has its terms at 10, 11 and 13, and each reads 13.
  const uint64_t base = max_offset + extra_offset;
  // A term carries either lent or owned postings; with neither, this would dereference null.
  const auto postings_of = [](const LendablePhrasePostings& term) -> const SegmentPostings& {
    return term.lent != nullptr ? *term.lent : *term.owned;
  };
  // The rarest term comes first because align() takes its candidates from members_[0], which keeps
  // the number of seeks in the other lists low.
  std::stable_sort(terms.begin(), terms.end(), [&](const LendablePhrasePostings& a, const LendablePhrasePostings& b) {
    return postings_of(a).estimated_len() < postings_of(b).estimated_len();
  });
  std::vector<OffsetPostings> members;
  members.reserve(terms.size());
  for (LendablePhrasePostings& term : terms) {
    const auto offset = static_cast<uint32_t>(base - term.offset);
    if (term.lent != nullptr) {
      members.emplace_back(term.lent, offset);
    } else {
      members.emplace_back(std::move(term.owned), offset);
    }
  }
  return members;
}

// Brings owned pairs into the form that lent postings use, so both kinds of scorer share one
// constructor. Offsets and order are kept.
std::vector<LendablePhrasePostings> owned_terms(std::vector<PhrasePostings> pairs) {
  std::vector<LendablePhrasePostings> terms(pairs.size());
  for (size_t k = 0; k < pairs.size(); ++k) {
    terms[k].offset = pairs[k].first;
    terms[k].owned = std::make_unique<SegmentPostings>(std::move(pairs[k].second));
  }
  return terms;
}

}  // namespace

PhraseScorer::PhraseScorer(std::vector<PhrasePostings> pairs, std::optional<Bm25Model> bm25,
                           FieldnormLookup fieldnorms, uint32_t slop, uint32_t extra_offset)
    : PhraseScorer(owned_terms(std::move(pairs)), std::move(bm25), std::move(fieldnorms), slop, extra_offset, false) {
  // A walking scorer stands on its first match, or at the end, as soon as it is built.
  first_match_from(align(doc()));
}

// A probing scorer is not moved here: lent postings stay where their owner's walk has them until a
// target is asked for.
PhraseScorer::PhraseScorer(std::vector<LendablePhrasePostings> terms, std::optional<Bm25Model> bm25,
                           FieldnormLookup fieldnorms, uint32_t slop)
    : PhraseScorer(std::move(terms), std::move(bm25), std::move(fieldnorms), slop, 0, true) {}

// num_terms_ is taken from members_, not from the moved terms, so members_ must be declared ahead
// of it.
PhraseScorer::PhraseScorer(std::vector<LendablePhrasePostings> terms, std::optional<Bm25Model> bm25,
                           FieldnormLookup fieldnorms, uint32_t slop, uint32_t extra_offset, bool probe)
    : members_(phrase_members(std::move(terms), extra_offset)),
      bm25_(std::move(bm25)),
      num_terms_(static_cast<uint32_t>(members_.size())),
      fieldnorms_(std::move(fieldnorms)),
      slop_(slop),
      probe_(probe) {}

// Returns the first document from candidate on that the members share. members_[0] must already
// stand on candidate, as the loop starts at the second member. If the first stands on 5 and the
// second jumps to 8, the first seeks 8 and may land on 9; the round then restarts with 9. A list
// that runs out carries the others to END_OF_DOCS.
DocId PhraseScorer::align(DocId candidate) {
  while (true) {
    bool all = true;
    for (size_t k = 1; k < members_.size(); ++k) {
      const DocId d = members_[k].seek(candidate);
      if (d > candidate) {
        candidate = members_[0].seek(d);
        all = false;
        break;
      }
    }
    if (all) return candidate;
  }
}

// Stops at the first member that lacks the target, so after a false result the members may stand
// on different documents.
bool PhraseScorer::all_hold(DocId target) {
  for (OffsetPostings& m : members_) {
    if (m.seek(target) != target) return false;
  }
  return true;
}

const Status& PhraseScorer::status() const {
  if (!status_.ok()) return status_;
  for (const OffsetPostings& m : members_) {
    if (!m.status().ok()) return m.status();
  }
  return status_;
}

bool PhraseScorer::phrase_match(const ScoreCut* cut, bool* was_cut) {
  // Positions are read on request, term by term. A read error goes into status_ instead of being
  // returned, which is why the result below is also tied to status_.
  auto fill = [this](uint32_t index, PositionList& out) {
    member(index).append_positions(out, status_);
  };
  // A caller that passes a cut must pass was_cut too, since it is written through here.
  const auto stop_before_last = [&](size_t left) {
    // Damaged positions already end the test; a negative boost leaves scores unbounded.
    if (cut == nullptr || !bm25_ || !status_.ok() || !(bm25_->weight() >= 0.0f)) return false;
    // An occurrence needs one of the positions still left and one of the last term: with 3 left
    // and a frequency of 7, at most 3 can match. If the score for 3 is already cut, the test can
    // end early.
    const uint32_t most = std::min<uint64_t>(left, member(num_terms_ - 1).term_freq());
    const Score bound = model_score(fieldnorms_.fieldnorm_id(doc()), most) * kScoreBoundMargin;
    *was_cut = cut->leaves_out(bound);
    return *was_cut;
  };
  const bool matched = phrase_positions_first_match(buffers_, num_terms_, slop_, bm25_.has_value(), fill, first_match_,
                                                    stop_before_last);
  // The count belongs to the previous document; score() must count again from the new lists.
  counted_ = false;
  return matched && status_.ok();
}

DocId PhraseScorer::first_match_from(DocId d) {
  // The members are about to leave the document that a probe may have confirmed, so its shortcut
  // in score_bound_at() must not survive.
  matched_ = END_OF_DOCS;
  while (d != END_OF_DOCS && !phrase_match()) {
    // Damaged positions end the walk, the error kept.
    d = status_.ok() ? align(members_[0].advance()) : align(members_[0].seek(END_OF_DOCS));
  }
  return d;
}

// Moving the first member is enough, as align() brings the others after it.
DocId PhraseScorer::advance() { return first_match_from(align(members_[0].advance())); }

DocId PhraseScorer::seek(DocId target) { return first_match_from(align(members_[0].seek(target))); }

Score PhraseScorer::score() {
  if (!bm25_) return 1.0f;
  return model_score(fieldnorms_.fieldnorm_id(doc()), phrase_count());
}

Score PhraseScorer::score_bound_at(DocId target) {
  // The members are sought one by one, stopping at the first that lacks the target: no search for
  // the next shared document. After a positive test there (a Must phrase's walk), they all hold it.
  if (!status_.ok() || (target != matched_ && !all_hold(target))) return 0.0f;
  if (!bm25_) return 1.0f;
  // A negative boost turns the growth around; such scores are left unbounded.
  if (!(bm25_->weight() >= 0.0f)) return std::numeric_limits<Score>::infinity();
  // Every counted match takes a position of the last member, and for two terms one of the first
  // too. The score grows with the count up to rounding, hence the margin.
  uint32_t most = member(num_terms_ - 1).term_freq();
  // With frequencies 4 and 9 the bound is taken for 4 matches. For more than two terms the last
  // member's frequency alone is used, which is looser but still an upper bound.
  if (num_terms_ == 2) most = std::min(most, member(0).term_freq());
  return model_score(fieldnorms_.fieldnorm_id(target), most) * kScoreBoundMargin;
}

CutScore PhraseScorer::score_at_unless_cut(DocId target, const ScoreCut& cut) {
  // Starts false because the position test writes it only when it weighs the cut. An empty score
  // with true thus means cut, and with false means no match.
  bool was_cut = false;
  if (test_at(target, &cut, &was_cut)) return {score()};
  return {std::nullopt, was_cut};
}

bool PhraseScorer::holds(DocId target) { return test_at(target, nullptr, nullptr); }

bool PhraseScorer::test_at(DocId target, const ScoreCut* cut, bool* was_cut) {
  matched_ = END_OF_DOCS;
  // Targets must not go backwards: one behind doc() is refused without a seek. After damage this
  // line also refuses each later target.
  if (!status_.ok() || doc() > target || !all_hold(target)) return false;
  if (phrase_match(cut, was_cut)) {
    matched_ = target;
    return true;
  }
  // Damaged positions end the scorer, the error kept; lent postings are the walk's to move.
  if (!status_.ok() && !probe_) align(members_[0].seek(END_OF_DOCS));
  return false;
}

Result<std::unique_ptr<PhraseScorer>> PhraseWeight::phrase_scorer(const SegmentReader& reader, Score boost) const {
  std::optional<Bm25Model> bm25;
  // The boost goes into a copy, so the weight stays unchanged and can serve other segments and
  // boosts.
  if (bm25_) bm25 = bm25_->boost_by(boost);
  TROVEX_ASSIGN_OR_RETURN(FieldnormLookup fieldnorms,
                          phrase_fieldnorms(reader, phrase_terms_.front().term.field(), bm25.has_value()));
  TROVEX_ASSIGN_OR_RETURN(std::optional<std::vector<PhrasePostings>> pairs, phrase_postings(reader, phrase_terms_));
  if (!pairs) return std::unique_ptr<PhraseScorer>();
  return std::make_unique<PhraseScorer>(std::move(*pairs), std::move(bm25), std::move(fieldnorms), slop_, 0);
}

Result<std::unique_ptr<Scorer>> PhraseWeight::scorer(const SegmentReader& reader, Score boost) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<PhraseScorer> scorer, phrase_scorer(reader, boost));
  if (!scorer) return std::unique_ptr<Scorer>(std::make_unique<EmptyScorer>());
  return std::unique_ptr<Scorer>(std::move(scorer));
}

Result<std::unique_ptr<Scorer>> PhraseWeight::probe_scorer(const SegmentReader& reader, Score boost,
                                                          const PostingsLender& lend) const {
  std::optional<Bm25Model> bm25;
  if (bm25_) bm25 = bm25_->boost_by(boost);
  TROVEX_ASSIGN_OR_RETURN(FieldnormLookup fieldnorms,
                          phrase_fieldnorms(reader, phrase_terms_.front().term.field(), bm25.has_value()));
  std::vector<LendablePhrasePostings> terms(phrase_terms_.size());
  for (size_t k = 0; k < phrase_terms_.size(); ++k) {
    terms[k].offset = phrase_terms_[k].offset;
    // Without a lender, or when it has nothing for the term, the scorer opens postings of its own,
    // so lent and owned members can mix within one phrase.
    terms[k].lent = lend ? lend(phrase_terms_[k].term) : nullptr;
    if (terms[k].lent != nullptr) continue;
    // The one-term span reuses the lookup of the walking scorer, including its empty result for an
    // absent term.
    TROVEX_ASSIGN_OR_RETURN(std::optional<std::vector<PhrasePostings>> own,
                            phrase_postings(reader, std::span<const PhraseTerm>(&phrase_terms_[k], 1)));
    if (!own) return std::unique_ptr<Scorer>(std::make_unique<EmptyScorer>());
    terms[k].owned = std::make_unique<SegmentPostings>(std::move(own->front().second));
  }
  return std::unique_ptr<Scorer>(
      std::make_unique<PhraseScorer>(std::move(terms), std::move(bm25), std::move(fieldnorms), slop_));
}

Result<ScoreExplanation> PhraseWeight::explain(const SegmentReader& reader, DocId doc) const {
  // The explanation gets the unboosted bm25_, so the scorer is built with boost 1 to agree with
  // it.
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<PhraseScorer> scorer, phrase_scorer(reader, 1.0f));
  return explain_phrase_match(std::move(scorer), reader, doc, "Phrase Scorer", phrase_terms_.front().term.field(), bm25_);
}

}  // namespace trovex
