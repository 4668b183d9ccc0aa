/*
 * Turns a term query into a weight, and the weight into scorers, counts, explanations and document
 * bitsets for one segment at a time. With scoring enabled, term_weight looks the term up across
 * the searcher and hands the entries to the weight as infos_; later calls use them and fall back
 * to the segment's own dictionary where there is no entry. Scorers are put together by
 * scorer_parts and opened by boxed_term_scorer, on which the walking methods rest. A term missing
 * from a segment is not an error: it gives a scorer without postings and a count of 0.
 */
#include "trovex/query/term_query.h"

#include <vector>

#include "trovex-common/debug_text.h"
#include "trovex-common/stored_bitset.h"
#include "trovex/core/empty_scorer.h"
#include "trovex/fieldnorm/fieldnorm_lookup.h"
#include "trovex/postings/dense_term_cache.h"
#include "trovex/query/searcher_statistics.h"
#include "trovex/reader/segment_reader.h"

namespace trovex {

// Refuses a field that is not indexed before any statistics are read. Without scoring the weight
// gets the Basic level, a no-score model and no searcher entries, so its later calls look the term
// up segment by segment.
Result<std::unique_ptr<TermQueryWeight>> TermQuery::term_weight(const ScoringMode& mode) const {
  const FieldEntry& entry = scoring_mode_schema(mode).get_field_entry(term_.field());
  if (!entry.field_type.is_indexed()) {
    return EngineError::schema_error("Field " + debug_quote(entry.name) + " is not indexed.");
  }
  if (!mode.is_scoring_enabled()) {
    return std::make_unique<TermQueryWeight>(term_, RecordLevel::Basic, false, Bm25Model::no_score());
  }
  const Searcher& searcher = *mode.searcher();
  // The term is looked up in every segment once: its document frequencies make the model, its
  // entries open the scorers.
  std::shared_ptr<const SearcherTermInfos> infos;
  // The callback fills infos while it answers the model's request for the document frequency, so
  // one lookup serves both. A failed lookup leaves through the callback's Result.
  TROVEX_ASSIGN_OR_RETURN(Bm25Model model,
                          bm25_model_for_term(SearcherStatistics(searcher), term_.field(), [&]() -> Result<uint64_t> {
                            TROVEX_ASSIGN_OR_RETURN(infos, searcher.term_infos(term_));
                            return infos->doc_freq;
                          }));
  return std::make_unique<TermQueryWeight>(term_, record_level_, true, std::move(model), std::move(infos));
}

Result<std::unique_ptr<Weight>> TermQuery::weight(const ScoringMode& mode) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<TermQueryWeight> weight, term_weight(mode));
  return std::unique_ptr<Weight>(std::move(weight));
}

// True only when the searcher's entry shows that the segment lacks the term. False can also mean
// unknown, when there are no entries or none for this segment, so a caller must still be ready for
// an empty scorer.
bool TermQueryWeight::is_empty_in(const SegmentReader& reader) const {
  if (!infos_) return false;
  const SearcherTermInfos::Entry* entry = infos_->find(reader);
  return entry != nullptr && !entry->info;
}

// What a scorer needs before its postings are opened. The field pointer borrows from held or from
// the searcher's entry, so keep these parts alive while it is in use.
struct TermQueryWeight::ScorerParts {
  const FieldPostingsReader* field = nullptr;
  std::shared_ptr<const FieldPostingsReader> held;  // when the searcher's entries did not give it
  const SearcherTermInfos::Entry* known = nullptr;  // the term's entry for the segment, if any
  // Empty when the segment does not hold the term.
  std::optional<TermInfo> info;
  FieldnormLookup fieldnorms = FieldnormLookup::constant(0, 1);
  std::shared_ptr<const Bm25Model> model;
  // Tokens of the field per document: 1000 tokens over 250 documents give 4.0, and a segment
  // without documents gives 0.0 instead of a division by zero.
  float segment_average = 0.0f;
};

Result<TermQueryWeight::ScorerParts> TermQueryWeight::scorer_parts(const SegmentReader& reader, Score boost) const {
  ScorerParts parts;
  parts.known = infos_ ? infos_->find(reader) : nullptr;
  if (parts.known != nullptr) {
    parts.field = parts.known->field.get();
  } else {
    TROVEX_ASSIGN_OR_RETURN(parts.held, reader.field_postings(term_.field()));
    parts.field = parts.held.get();
  }
  const FieldPostingsReader& field = *parts.field;
  // Without scoring no norm is read: every document counts as length 1.
  parts.fieldnorms = FieldnormLookup::constant(reader.max_doc(), 1);
  // When the norms were already read, their outcome is reused: a kept error is returned again, and
  // absent norms leave the constant length of 1 set above.
  if (scoring_enabled_ && field.norms_read) {
    if (field.norms_error) return *field.norms_error;
    if (field.norms) parts.fieldnorms = *field.norms;
  } else if (scoring_enabled_) {
    TROVEX_ASSIGN_OR_RETURN(std::optional<FieldnormLookup> lookup,
                            fieldnorm_lookup_for_field(reader.fieldnorm_readers(), term_.field().field_id(),
                                                       reader.max_doc()));
    if (lookup) parts.fieldnorms = std::move(*lookup);
  }
  if (parts.known != nullptr) {
    parts.info = parts.known->info;
  } else {
    TROVEX_ASSIGN_OR_RETURN(parts.info, field.termdict.get(term_.payload()));
  }
  // What an index writer scores its block maxima with: the field's average length in this segment.
  parts.segment_average = reader.max_doc() == 0 ? 0.0f
                                                : static_cast<float>(static_cast<double>(field.total_tokens()) /
                                                                     static_cast<double>(reader.max_doc()));
  // A boost of 1 leaves the weight's model as it is (boost_by would give the same bits).
  parts.model = boost == 1.0f ? model_ : std::make_shared<const Bm25Model>(model_->boost_by(boost));
  return parts;
}

// With positions false the level is capped at WithFreqs, so a weight that records positions can
// still take the shortcut through postings the searcher has already opened. Any other level opens
// its own postings.
Result<std::unique_ptr<TermQueryScorer>> TermQueryWeight::boxed_term_scorer(const SegmentReader& reader,
                                                                           Score boost, bool positions) const {
  TROVEX_ASSIGN_OR_RETURN(ScorerParts parts, scorer_parts(reader, boost));
  // The scorer itself never reads positions: opening them only costs unless a phrase reads them.
  const RecordLevel level = positions ? record_level_ : min_record_level(record_level_, RecordLevel::WithFreqs);
  if (parts.known != nullptr && parts.known->opened && level == RecordLevel::WithFreqs) {
    return std::make_unique<TermQueryScorer>(parts.known->opened.get(), std::move(parts.fieldnorms),
                                             std::move(parts.model), parts.segment_average);
  }
  // Opened where the scorer stays: its buffers are never moved.
  auto scorer =
      std::make_unique<TermQueryScorer>(std::move(parts.fieldnorms), std::move(parts.model), parts.segment_average);
  // The searcher keeps the positions of its common terms opened.
  const PositionDecoder* kept_positions = parts.known != nullptr ? parts.known->positions.get() : nullptr;
  // For an absent term this step is skipped and the scorer is returned with no postings opened.
  if (parts.info) TROVEX_RETURN_IF_ERROR(scorer->open_postings(parts.field->data, *parts.info, level, kept_positions));
  return scorer;
}

Result<TermQueryScorer> TermQueryWeight::term_scorer(const SegmentReader& reader, Score boost) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<TermQueryScorer> scorer, boxed_term_scorer(reader, boost));
  return std::move(*scorer);
}

Result<std::unique_ptr<Scorer>> TermQueryWeight::scorer(const SegmentReader& reader, Score boost) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<TermQueryScorer> scorer, boxed_term_scorer(reader, boost));
  return std::unique_ptr<Scorer>(std::move(scorer));
}

// Gives the term's documents in this segment as a bitset from the segment's cache, built on first
// need. The callback declines, by returning nullopt, a term that is too rare or whose postings
// cannot be read in full.
std::shared_ptr<const DenseTerm> TermQueryWeight::dense_docs(const SegmentReader& reader) const {
  // Only weights that score with frequencies build or read the cache: the pair is theirs.
  if (!scoring_enabled_ || record_level_ == RecordLevel::Basic) return nullptr;
  // A term the segment holds too rarely is told by its entry, without the cache's lock, and takes
  // none of the cache's places.
  if (infos_) {
    const SearcherTermInfos::Entry* known = infos_->find(reader);
    if (known != nullptr && (!known->info || !dense_enough(known->info->doc_freq, reader.max_doc()))) return nullptr;
  }
  const auto term_bytes = term_.as_bytes();
  const std::string_view key(reinterpret_cast<const char*>(term_bytes.data()), term_bytes.size());
  return reader.dense_terms().get_or_build(key, [&]() -> std::optional<DenseTerm> {
    // The boost has no effect on what is stored: only documents, norm ids and frequencies are
    // kept, so one cached entry serves every boost.
    auto scorer = term_scorer(reader, 1.0f);
    if (!scorer.ok()) return std::nullopt;
    const uint32_t doc_freq = scorer->estimated_len();
    const DocId max_doc = reader.max_doc();
    if (!dense_enough(doc_freq, max_doc)) return std::nullopt;
    DenseTerm built;
    built.doc_freq = doc_freq;
    // Rounds up to whole 64-bit words: 130 documents need (130 + 63) / 64 = 3. Widening max_doc
    // first keeps the addition from wrapping.
    built.words.assign((uint64_t{max_doc} + 63) / 64, 0);
    // Holds until a document differs from the first one in norm id or term frequency. While it
    // holds, one score is right for all of the term's documents.
    built.uniform = true;
    built.fieldnorm_id = scorer->fieldnorm_id();
    built.term_freq = scorer->term_freq();
    uint32_t seen = 0;
    for (DocId d = scorer->doc(); d != END_OF_DOCS; d = scorer->advance()) {
      if (scorer->fieldnorm_id() != built.fieldnorm_id || scorer->term_freq() != built.term_freq) built.uniform = false;
      // Document 130 lands in word 2, bit 2.
      built.words[d >> 6] |= uint64_t{1} << (d & 63);
      ++seen;
    }
    // A damaged block ends the postings early: such a term keeps its postings and their error.
    if (!scorer->status().ok() || seen != doc_freq) return std::nullopt;
    return built;
  });
}

std::unique_ptr<DenseTermScorer> TermQueryWeight::dense_scorer(const SegmentReader& reader, Score boost) const {
  return dense_scorer(dense_docs(reader), boost);
}

// Null when there is no bitset or its documents do not share one norm id and frequency; the caller
// then needs a postings scorer. Otherwise the single score is worked out here, boost included, and
// no document is scored on its own.
std::unique_ptr<DenseTermScorer> TermQueryWeight::dense_scorer(std::shared_ptr<const DenseTerm> dense,
                                                               Score boost) const {
  if (dense == nullptr || !dense->uniform) return nullptr;
  const Score score = boost == 1.0f ? model_->score(dense->fieldnorm_id, dense->term_freq)
                                    : model_->boost_by(boost).score(dense->fieldnorm_id, dense->term_freq);
  return std::make_unique<DenseTermScorer>(std::move(dense), score);
}

Result<ScoreExplanation> TermQueryWeight::explain(const SegmentReader& reader, DocId doc) const {
  TROVEX_ASSIGN_OR_RETURN(TermQueryScorer scorer, term_scorer(reader, 1.0f));
  // The first test keeps seek from being asked to go backwards: a scorer already on 5 cannot match
  // 3. On a mismatch the status is checked first, since postings cut short by damage would
  // otherwise look like a plain non-match.
  if (scorer.doc() > doc || scorer.seek(doc) != doc) {
    TROVEX_RETURN_IF_ERROR(scorer.status());
    return document_does_not_match(doc);
  }
  ScoreExplanation explanation = scorer.explain();
  explanation.add_context("Term=" + term_.debug());
  return explanation;
}

// With an alive bitset the postings must be walked, because the stored document frequency still
// includes deleted documents. Without one that frequency is the answer, and no postings are
// opened.
Result<uint32_t> TermQueryWeight::count(const SegmentReader& reader) const {
  if (reader.alive_bitset()) {
    TROVEX_ASSIGN_OR_RETURN(TermQueryScorer scorer, term_scorer(reader, 1.0f));
    const uint32_t alive = scorer.count(reader.alive_bitset()->bitset());
    // Checked after the walk, as a read error would leave the count too low.
    TROVEX_RETURN_IF_ERROR(scorer.status());
    return alive;
  }
  if (infos_) {
    // An entry without info already proves the term absent, so 0 is returned without a dictionary
    // lookup.
    if (const SearcherTermInfos::Entry* known = infos_->find(reader)) return known->info ? known->info->doc_freq : 0u;
  }
  TROVEX_ASSIGN_OR_RETURN(std::shared_ptr<const FieldPostingsReader> field, reader.field_postings(term_.field()));
  TROVEX_ASSIGN_OR_RETURN(std::optional<TermInfo> info, field->termdict.get(term_.payload()));
  return info ? info->doc_freq : 0u;
}

// Walks the postings at boost 1.0, as the two methods below do, and passes on the status of the
// walk.
Status TermQueryWeight::for_each(const SegmentReader& reader, const ScoredDocCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(TermQueryScorer scorer, term_scorer(reader, 1.0f));
  return term_scorer_for_each(scorer, callback);
}

Status TermQueryWeight::for_each_unscored(const SegmentReader& reader, const DocBatchCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(TermQueryScorer scorer, term_scorer(reader, 1.0f));
  return term_scorer_for_each_unscored(scorer, callback);
}

// The scorer has a boost of 1.0, so the threshold must be on the scale of unboosted scores.
Status TermQueryWeight::for_each_above_threshold(Score threshold, const SegmentReader& reader,
                                                 const ThresholdCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(TermQueryScorer scorer, term_scorer(reader, 1.0f));
  return term_scorer_for_each_above_threshold(scorer, threshold, callback);
}

}  // namespace trovex
