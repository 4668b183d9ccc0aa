/*
 * scorer() does the whole dictionary walk up front, so the scorer it returns only reads a finished
 * bit set. A document that holds several accepted terms is inserted repeatedly but is one member.
 * explain() builds such a scorer for each call, so explaining one document costs a full walk of
 * the segment.
 */
#include "trovex/query/automaton_match_weight.h"

#include "trovex-common/bitset.h"
#include "trovex-fst/fst_stream.h"
#include "trovex/postings/segment_postings.h"
#include "trovex/query/bitset.h"
#include "trovex/query/phrase_prefix_query.h"
#include "trovex/query/uniform_scorer.h"
#include "trovex/reader/segment_reader.h"

namespace trovex {
namespace {

template <typename A>
Status collect_accepted_postings(const FieldPostingsReader& field, const A& automaton,
                                 const std::optional<std::vector<uint8_t>>& json_path_prefix, BitSet& bits) {
  fst::FstStreamBuilder<A> builder(field.termdict.fst(), automaton);
  if (json_path_prefix) {
    builder.ge(*json_path_prefix);
    // Limits the walk to keys from the prefix up to, but excluding, its successor: for "ab" that
    // is "ac". Without a successor there is no upper bound.
    if (std::optional<std::vector<uint8_t>> successor = prefix_successor(*json_path_prefix)) builder.lt(*successor);
  }
  TROVEX_ASSIGN_OR_RETURN(fst::FstStream<A> stream, builder.into_stream());
  while (true) {
    TROVEX_ASSIGN_OR_RETURN(std::optional<fst::StreamItem> item, stream.next());
    if (!item) return Status();
    TROVEX_ASSIGN_OR_RETURN(TermInfo info, field.termdict.term_info_from_ord(item->output));
    // Document numbers are enough, since term frequencies play no part in a uniform score.
    TROVEX_ASSIGN_OR_RETURN(BlockSegmentPostings postings, block_postings_for_term(field.data, info, RecordLevel::Basic));
    while (true) {
      const std::span<const uint32_t> docs = postings.docs();
      if (docs.empty()) break;
      for (const uint32_t doc : docs) bits.insert(doc);
      postings.advance();
    }
    // The loop ignores failures of advance(), so they must be picked up here, or a list cut short
    // would pass as complete.
    TROVEX_RETURN_IF_ERROR(postings.status());
  }
}

}  // namespace

Result<std::unique_ptr<Scorer>> AutomatonMatchWeight::scorer(const SegmentReader& reader, Score boost) const {
  BitSet bits = bitset_with_max_value(reader.max_doc());
  TROVEX_ASSIGN_OR_RETURN(std::shared_ptr<const FieldPostingsReader> field, reader.field_postings(field_));
  TROVEX_RETURN_IF_ERROR(std::visit(
      [&](const auto& automaton) { return collect_accepted_postings(*field, *automaton, json_path_prefix_, bits); },
      automaton_));
  return make_uniform_scorer(BitsetDocIterator(std::move(bits)), boost);
}

Result<ScoreExplanation> AutomatonMatchWeight::explain(const SegmentReader& reader, DocId doc) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Scorer> scorer, scorer(reader, 1.0f));
  // seek() stops at the first member at or after doc, so only an equal answer means a match.
  if (scorer->seek(doc) == doc) return ScoreExplanation::make(kAutomatonScorerText, 1.0f);
  return EngineError::invalid_argument(kDocumentDoesNotExistText);
}

}  // namespace trovex
