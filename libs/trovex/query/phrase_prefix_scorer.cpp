/*
 * Finds documents where a phrase is followed by a word with a given prefix. Without phrase terms
 * the query becomes a plain term range; otherwise the weight opens, per segment, the postings of
 * the phrase terms and of the terms the prefix expands to. The scorer moves the phrase part from
 * document to document, and matches() brings the expanded terms there and compares positions. The
 * constructor, advance() and seek() share that test and check for the end before running it. A
 * failed position read stays in status_ and ends the walk.
 */
#include "trovex/query/phrase_prefix_scorer.h"

#include "trovex-common/fatal.h"
#include "trovex-fst/fst_stream.h"
#include "trovex/core/empty_scorer.h"
#include "trovex/query/searcher_statistics.h"
#include "trovex/query/term_range_weight.h"
#include "trovex/reader/segment_reader.h"

namespace trovex {

Result<std::unique_ptr<Weight>> PhrasePrefixQuery::weight(const ScoringMode& mode) const {
  if (phrase_terms_.empty()) {
    // A lone prefix needs no positions, so this path comes before the field check. The range runs
    // from the prefix itself up to, but not including, its successor: "ab" up to "ac". Without a
    // successor it stays open above.
    const std::span<const uint8_t> value = prefix_.term.payload();
    std::optional<std::vector<uint8_t>> successor = prefix_successor(value);
    ValueBound upper = successor ? ValueBound::excluded(std::move(*successor)) : ValueBound::unbounded();
    return std::unique_ptr<Weight>(std::make_unique<TermRangeWeight>(
        max_expansions_, ValueBound::included(std::vector<uint8_t>(value.begin(), value.end())), std::move(upper),
        field_));
  }
  TROVEX_RETURN_IF_ERROR(check_phrase_field(scoring_mode_schema(mode), field_));
  std::optional<Bm25Model> bm25;
  if (mode.is_scoring_enabled()) {
    // The model is built from the phrase terms alone; the words the prefix expands to add no
    // statistics.
    std::vector<Term> terms;
    for (const PhraseTerm& phrase_term : phrase_terms_) terms.push_back(phrase_term.term);
    TROVEX_ASSIGN_OR_RETURN(Bm25Model model, bm25_model_for_terms(SearcherStatistics(*mode.searcher()), terms));
    bm25 = std::move(model);
  }
  return std::unique_ptr<Weight>(
      std::make_unique<PhrasePrefixWeight>(phrase_terms_, prefix_, std::move(bm25), max_expansions_));
}

namespace {

// Shifts the phrase onto the prefix's position. One term at offset 0 with the prefix at 1 gets
// shift 1, so an occurrence at 4 reads as 5, where the expanded word must stand. Several terms go
// to a scorer with slop 0 and an extra offset of 1, which points just past the last term. The
// single term drops the model and fieldnorms, as score() does not use them there.
PhrasePart make_phrase_part(std::vector<PhrasePostings> pairs, std::optional<Bm25Model> bm25,
                            FieldnormLookup fieldnorms, uint64_t prefix_offset) {
  if (pairs.empty()) fatal(kPhrasePrefixScorerNoTermsText);
  if (pairs.size() == 1) {
    std::vector<uint32_t> positions;
    positions.reserve(100);
    const auto position_offset = static_cast<uint32_t>(prefix_offset - pairs[0].first);
    return SingleTerm{std::move(positions), std::move(pairs[0].second), position_offset};
  }
  return MultiTerm{std::make_unique<PhraseScorer>(std::move(pairs), std::move(bm25), std::move(fieldnorms), 0, 1)};
}

// With phrase offsets 0 and 1 and the prefix at 2 this is 0, and the expanded terms are read
// unshifted. Comparing before subtracting keeps the unsigned difference from wrapping.
uint32_t suffix_offset_of(std::span<const PhrasePostings> pairs, uint64_t prefix_offset) {
  uint64_t max_offset = 0;
  for (const auto& pair : pairs) max_offset = std::max(max_offset, pair.first);
  return max_offset >= prefix_offset ? static_cast<uint32_t>(max_offset - prefix_offset) : 0;
}

}  // namespace

// suffix_offset_ reads pairs before phrase_ moves them away. Members are initialised in the order
// the class declares them, so suffix_offset_ must stay declared ahead of phrase_.
PhrasePrefixScorer::PhrasePrefixScorer(std::vector<PhrasePostings> pairs, std::optional<Bm25Model> bm25,
                                       FieldnormLookup fieldnorms, std::vector<SegmentPostings> suffixes,
                                       uint64_t prefix_offset)
    : suffixes_(std::move(suffixes)),
      suffix_offset_(suffix_offset_of(pairs, prefix_offset)),
      phrase_(make_phrase_part(std::move(pairs), std::move(bm25), std::move(fieldnorms), prefix_offset)) {
  suffix_positions_.reserve(100);
  phrase_positions_.reserve(100);
  if (doc() == END_OF_DOCS || matches()) return;
  // matches() is false both for no match and for a failed read; status_ tells them apart, and the
  // walk goes on only in the first case.
  if (status_.ok()) {
    advance();
  } else {
    end_on_error();
  }
}

DocId PhrasePrefixScorer::doc() const {
  if (const auto* single = std::get_if<SingleTerm>(&phrase_)) return single->postings.doc();
  return std::get<MultiTerm>(phrase_).scorer->doc();
}

uint32_t PhrasePrefixScorer::estimated_len() const {
  if (const auto* single = std::get_if<SingleTerm>(&phrase_)) return single->postings.estimated_len();
  return std::get<MultiTerm>(phrase_).scorer->estimated_len();
}

void PhrasePrefixScorer::read_positions(SegmentPostings& postings, uint32_t offset, std::vector<uint32_t>& out) {
  Status read = postings.positions_with_offset(offset, out);
  if (!read.ok() && status_.ok()) status_ = std::move(read);
}

// Both position lists are in the prefix's coordinates, so a match is a shared number. For "new
// york" plus "ci", with new at 4 and york at 5, both phrase terms read 6, and city at 6 is read
// unshifted, which counts one.
bool PhrasePrefixScorer::matches() {
  const DocId d = doc();
  std::span<const uint32_t> phrase_positions;
  if (auto* single = std::get_if<SingleTerm>(&phrase_)) {
    if (single->positions.empty()) read_positions(single->postings, single->position_offset, single->positions);
    phrase_positions = single->positions;
  } else {
    // A copy: the phrase scorer counts its occurrences from its own lists when asked to score.
    PhraseScorer& scorer = *std::get<MultiTerm>(phrase_).scorer;
    phrase_positions_.assign(scorer.left_positions().begin(), scorer.left_positions().end());
    intersect_positions(phrase_positions_, scorer.right_positions());
    phrase_positions = phrase_positions_;
  }
  uint32_t sum = 0;
  for (SegmentPostings& suffix : suffixes_) {
    // A term already past d does not hold it, and it stays where it is for a later phrase
    // document.
    if (suffix.doc() > d) continue;
    if (suffix.seek(d) != d) continue;
    suffix_positions_.clear();
    read_positions(suffix, suffix_offset_, suffix_positions_);
    // Summed without stopping at the first hit, because phrase_count() reports the total: phrase
    // positions 6 and 20, with one expanded term at 6 and another at 20, give 2.
    if (!phrase_positions.empty()) sum += count_common_positions(phrase_positions, suffix_positions_);
  }
  phrase_count_ = sum;
  return sum > 0 && status_.ok();
}

DocId PhrasePrefixScorer::advance() {
  while (true) {
    DocId d;
    if (auto* single = std::get_if<SingleTerm>(&phrase_)) {
      // The old document's positions must go first, or matches() would take the non-empty list for
      // the new document's.
      single->positions.clear();
      d = single->postings.advance();
    } else {
      d = std::get<MultiTerm>(phrase_).scorer->advance();
    }
    if (d == END_OF_DOCS || matches()) return d;
    if (!status_.ok()) return end_on_error();
  }
}

DocId PhrasePrefixScorer::seek(DocId target) {
  DocId d;
  if (auto* single = std::get_if<SingleTerm>(&phrase_)) {
    single->positions.clear();
    d = single->postings.seek(target);
  } else {
    d = std::get<MultiTerm>(phrase_).scorer->seek(target);
  }
  if (d == END_OF_DOCS || matches()) return d;
  if (!status_.ok()) return end_on_error();
  return advance();
}

// doc() is read from the phrase part, so moving that to its end is what makes the scorer report
// END_OF_DOCS.
DocId PhrasePrefixScorer::end_on_error() {
  if (auto* single = std::get_if<SingleTerm>(&phrase_)) return single->postings.seek(END_OF_DOCS);
  return std::get<MultiTerm>(phrase_).scorer->seek(END_OF_DOCS);
}

const Status& PhrasePrefixScorer::status() const {
  if (!status_.ok()) return status_;
  const auto* single = std::get_if<SingleTerm>(&phrase_);
  const Status& phrase = single != nullptr ? single->postings.status() : std::get<MultiTerm>(phrase_).scorer->status();
  if (!phrase.ok()) return phrase;
  for (const SegmentPostings& suffix : suffixes_) {
    if (!suffix.status().ok()) return suffix.status();
  }
  return status_;
}

// With several terms the score rests on the count of the phrase itself, not on phrase_count_.
Score PhrasePrefixScorer::score() {
  if (const auto* single = std::get_if<SingleTerm>(&phrase_)) return single->positions.empty() ? 0.0f : 1.0f;
  return std::get<MultiTerm>(phrase_).scorer->score();
}

Result<std::unique_ptr<PhrasePrefixScorer>> PhrasePrefixWeight::prefix_scorer(const SegmentReader& reader,
                                                                              Score boost) const {
  std::optional<Bm25Model> bm25;
  if (bm25_) bm25 = bm25_->boost_by(boost);
  TROVEX_ASSIGN_OR_RETURN(FieldnormLookup fieldnorms,
                          phrase_fieldnorms(reader, phrase_terms_.front().term.field(), bm25.has_value()));
  TROVEX_ASSIGN_OR_RETURN(std::optional<std::vector<PhrasePostings>> pairs, phrase_postings(reader, phrase_terms_));
  // One absent phrase term rules out the whole segment, so the dictionary is not walked for the
  // prefix.
  if (!pairs) return std::unique_ptr<PhrasePrefixScorer>();

  TROVEX_ASSIGN_OR_RETURN(std::shared_ptr<const FieldPostingsReader> field,
                          reader.field_postings(prefix_.term.field()));
  const std::span<const uint8_t> value = prefix_.term.payload();
  const fst::MatchAll all;
  fst::FstStreamBuilder<fst::MatchAll> builder(field->termdict.fst(), all);
  builder.ge(value);
  const std::optional<std::vector<uint8_t>> successor = prefix_successor(value);
  if (successor) builder.lt(*successor);
  TROVEX_ASSIGN_OR_RETURN(auto stream, builder.into_stream());
  std::vector<SegmentPostings> suffixes;
  suffixes.reserve(max_expansions_);
  while (true) {
    TROVEX_ASSIGN_OR_RETURN(std::optional<fst::StreamItem> item, stream.next());
    if (!item) break;
    TROVEX_ASSIGN_OR_RETURN(TermInfo info, field->termdict.term_info_from_ord(item->output));
    // Terms past the limit are ignored: with a limit of 2, "ca", "cab" and "cat" under the prefix
    // "ca" leave the first two. A limit of 0 leaves no expanded terms, and the scorer then matches
    // nothing.
    if (suffixes.size() >= max_expansions_) break;
    TROVEX_ASSIGN_OR_RETURN(SegmentPostings postings,
                            segment_postings_for_term(field->data, info, RecordLevel::WithFreqsAndPositions));
    suffixes.push_back(std::move(postings));
  }
  return std::make_unique<PhrasePrefixScorer>(std::move(*pairs), std::move(bm25), std::move(fieldnorms),
                                              std::move(suffixes), prefix_.offset);
}

Result<std::unique_ptr<Scorer>> PhrasePrefixWeight::scorer(const SegmentReader& reader, Score boost) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<PhrasePrefixScorer> scorer, prefix_scorer(reader, boost));
  if (!scorer) return std::unique_ptr<Scorer>(std::make_unique<EmptyScorer>());
  return std::unique_ptr<Scorer>(std::move(scorer));
}

Result<ScoreExplanation> PhrasePrefixWeight::explain(const SegmentReader& reader, DocId doc) const {
  // Boost 1 keeps the scorer in line with the unboosted bm25_ handed to the explanation.
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<PhrasePrefixScorer> scorer, prefix_scorer(reader, 1.0f));
  return explain_phrase_match(std::move(scorer), reader, doc, "Phrase Prefix Scorer", phrase_terms_.front().term.field(), bm25_);
}

}  // namespace trovex
