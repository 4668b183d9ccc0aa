/*
 * Answers range queries, either from a field's column or by walking its term dictionary.
 * RangeQuery::weight makes that choice and, for the dictionary, splits each bound term into header
 * and value bytes. The resulting weight streams the keys between the bounds, merges the documents
 * of each term into one bit set per segment and hands that to a scorer giving every match the same
 * score. Explaining a document builds the same scorer and seeks in it.
 */
#include "trovex/query/term_range_weight.h"

#include <string>

#include "trovex-fst/fst_stream.h"
#include "trovex/core/empty_scorer.h"
#include "trovex/postings/dense_term_cache.h"
#include "trovex/query/bitset.h"
#include "trovex/query/range_query.h"
#include "trovex/query/range_query_fastfield.h"
#include "trovex/query/searcher_statistics.h"
#include "trovex/query/uniform_scorer.h"
#include "trovex/reader/segment_reader.h"

namespace trovex {

Result<std::unique_ptr<Scorer>> TermRangeWeight::scorer(const SegmentReader& reader, Score boost) const {
  BitSet docs = BitSet::with_max_value(reader.max_doc());
  TROVEX_ASSIGN_OR_RETURN(std::shared_ptr<const FieldPostingsReader> field, reader.field_postings(field_));
  const fst::MatchAll all;
  fst::FstStreamBuilder<fst::MatchAll> builder(field->termdict.fst(), all);
  // The dictionary's keys are value bytes without the term header, so the bounds must come without
  // it too.
  builder.min(lower_bound_).max(upper_bound_);
  TROVEX_ASSIGN_OR_RETURN(auto stream, builder.into_stream());
  uint64_t terms_read = 0;
  std::string key(term_header_.begin(), term_header_.end());
  while (true) {
    TROVEX_ASSIGN_OR_RETURN(std::optional<fst::StreamItem> item, stream.next());
    if (!item) break;
    TROVEX_ASSIGN_OR_RETURN(TermInfo info, field->termdict.term_info_from_ord(item->output));
    // With a limit of 2 and three terms in range, the first two in key order are merged and the
    // third ends the loop.
    if (limit_ && terms_read >= *limit_) break;
    ++terms_read;
    // The segment's dense terms (the commonest words) hold their documents as bits already.
    if (!term_header_.empty() && dense_enough(info.doc_freq, reader.max_doc())) {
      // Cuts the previous term's value off and keeps the header, so one buffer serves every
      // lookup.
      key.resize(term_header_.size());
      key.append(reinterpret_cast<const char*>(item->key.data()), item->key.size());
      // A miss is no error: the term is read from its postings below, with the same documents as
      // result.
      if (std::shared_ptr<const DenseTerm> dense = reader.dense_terms().find(key)) {
        docs.insert_words(dense->words);
        continue;
      }
    }
    TROVEX_ASSIGN_OR_RETURN(BlockSegmentPostings postings, block_postings_for_term(field->data, info, RecordLevel::Basic));
    while (true) {
      postings.decode_block();
      const std::span<const uint32_t> block = postings.docs();
      if (block.empty()) break;
      // Setting a bit twice changes nothing, so a document holding several terms of the range is
      // returned once.
      for (const uint32_t doc : block) docs.insert(doc);
      postings.advance();
    }
    // An empty block ends the loop after a read error as well as at the true end; only the status
    // tells a damaged list from a complete one.
    TROVEX_RETURN_IF_ERROR(postings.status());
  }
  return make_uniform_scorer(BitsetDocIterator(std::move(docs)), boost);
}

Result<ScoreExplanation> TermRangeWeight::explain(const SegmentReader& reader, DocId doc) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Scorer> scorer, scorer(reader, 1.0f));
  // A seek stops at the first match at or after the target, so landing elsewhere means the
  // document is out of range.
  if (scorer->seek(doc) != doc) return document_does_not_match(doc);
  return ScoreExplanation::make("RangeQuery", 1.0f);
}

namespace {

ValueBound value_bound(const Bound<Term>& bound) {
  if (bound.kind == Bound<Term>::Kind::Unbounded) return ValueBound::unbounded();
  const std::span<const uint8_t> payload = bound.value.payload();
  return {bound.kind == Bound<Term>::Kind::Included ? ValueBound::Kind::Included : ValueBound::Kind::Excluded,
          std::vector<uint8_t>(payload.begin(), payload.end())};
}

}  // namespace

Result<std::unique_ptr<Weight>> RangeQuery::weight(const ScoringMode& mode) const {
  const bool lower_open = bounds_.lower_bound.kind == Bound<Term>::Kind::Unbounded;
  // Field and type come from whichever side is bounded, the lower one first: a range with only an
  // upper bound "m" uses "m".
  const Term& bound_term = lower_open ? bounds_.upper_bound.value : bounds_.lower_bound.value;
  const FieldType& type = scoring_mode_schema(mode).get_field_entry(bound_term.field()).field_type;
  const bool fast = field_is_fast(type);
  if (fast) {
    // Bytes and facet columns hold no order the bounds could be compared in.
    const uint8_t code = bound_term.type_code();
    if (code != 'b' && code != 'h') return std::unique_ptr<Weight>(std::make_unique<ColumnRangeWeight>(bounds_));
  }
  if (!fast && type.kind() == FieldTypeKind::JsonObject) {
    return EngineError::invalid_argument(kRangeJsonText);
  }
  const std::span<const uint8_t> bytes = bound_term.as_bytes();
  std::vector<uint8_t> header;
  // A term shorter than a header leaves it empty, which turns the dense lookup off; postings are
  // then read for every term.
  if (bytes.size() >= kTermHeaderBytes) header.assign(bytes.begin(), bytes.begin() + kTermHeaderBytes);
  return std::unique_ptr<Weight>(std::make_unique<TermRangeWeight>(std::nullopt, value_bound(bounds_.lower_bound),
                                                                   value_bound(bounds_.upper_bound),
                                                                   bound_term.field(), std::move(header)));
}

}  // namespace trovex
