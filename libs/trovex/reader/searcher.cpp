#include "trovex/reader/searcher.h"

#include <limits>
#include <span>
#include <string>

#include "trovex-common/fatal.h"

namespace trovex {

SearcherGeneration searcher_generation_from_readers(const std::vector<SegmentReader>& readers,
                                                    uint64_t generation_id) {
  SearcherGeneration generation;
  generation.generation_id = generation_id;
  for (const SegmentReader& reader : readers) generation.segments[reader.segment_id()] = reader.delete_opstamp();
  return generation;
}

std::shared_ptr<const SearcherGeneration> SearcherGenerationRegistry::track(SearcherGeneration generation) {
  auto shared = std::make_shared<const SearcherGeneration>(std::move(generation));
  std::lock_guard lock(lock_);
  tracked_.push_back(shared);
  return shared;
}

std::vector<std::shared_ptr<const SearcherGeneration>> SearcherGenerationRegistry::live() const {
  std::lock_guard lock(lock_);
  std::vector<std::shared_ptr<const SearcherGeneration>> held;
  std::vector<std::weak_ptr<const SearcherGeneration>> still_tracked;
  for (const auto& weak : tracked_) {
    if (auto strong = weak.lock()) {
      held.push_back(strong);
      still_tracked.push_back(weak);
    }
  }
  tracked_ = std::move(still_tracked);
  return held;
}

Result<Searcher> Searcher::create(Schema schema, Index index, std::vector<SegmentReader> segment_readers,
                                  std::shared_ptr<const SearcherGeneration> generation, uint64_t store_cache_blocks,
                                  uint64_t document_cache_bytes) {
  if (searcher_generation_from_readers(segment_readers, generation->generation_id).segments != generation->segments) {
    fatal("Set of segments referenced by this Searcher and its SearcherGeneration must match");
  }
  std::vector<std::shared_ptr<DocStoreReader>> stores;
  stores.reserve(segment_readers.size());
  for (const SegmentReader& reader : segment_readers) {
    TROVEX_ASSIGN_OR_RETURN(auto store, doc_store_open(reader.store_file(), store_cache_blocks));
    stores.push_back(std::move(store));
  }
  std::unique_ptr<BlockCache> document_cache;
  if (document_cache_bytes > 0) {
    // The byte bound is the one that binds; the entry bound only has to be above it.
    document_cache = std::make_unique<BlockCache>(std::numeric_limits<uint64_t>::max(), document_cache_bytes);
  }
  return Searcher(std::make_shared<const Inner>(Inner{std::move(schema), std::move(index), std::move(segment_readers),
                                                      std::move(stores), std::move(generation),
                                                      std::move(document_cache)}));
}

Result<TopAndCount> Searcher::search_top_and_count(const Query& query, const TopScoreCollector& top,
                                                   const MatchCounter& counter) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Weight> weight, query.weight(ScoringMode::enabled(*this)));
  using SegmentResult = std::pair<std::vector<Hit>, uint64_t>;
  std::vector<uint32_t> ordinals(segment_readers().size());
  for (uint32_t i = 0; i < ordinals.size(); ++i) ordinals[i] = i;
  // The segments searched so far tell the later ones which documents cannot make the top.
  ScoreFloor floor(top.top_n());
  auto collect_segment = [&](uint32_t ordinal) -> Result<SegmentResult> {
    const SegmentReader& reader = segment_reader(ordinal);
    const StoredBitset* alive = reader.alive_bitset() ? &reader.alive_bitset()->bitset() : nullptr;
    TopAndCountSegmentCollector collector(top, ordinal, alive);
    TROVEX_ASSIGN_OR_RETURN(
        const uint64_t count,
        weight->for_each_top_candidate(reader, alive, top.top_n(),
                                       [&](DocId doc, Score score) { collector.offer(doc, score); }, &floor));
    collector.add_count(count);
    return std::move(collector).finish();
  };
  TROVEX_ASSIGN_OR_RETURN(std::vector<SegmentResult> per_segment,
                          index().executor().map(collect_segment, std::move(ordinals)));
  std::vector<std::vector<Hit>> hit_lists;
  std::vector<uint64_t> counts;
  for (auto& [hits, count] : per_segment) {
    hit_lists.push_back(std::move(hits));
    counts.push_back(count);
  }
  return TopAndCount{top.merge_results(hit_lists), counter.merge_results(counts)};
}

Status Searcher::check_locator(DocLocator address) const {
  const size_t num_segments = segment_readers().size();
  if (address.segment_ordinal >= num_segments || address.doc >= segment_reader(address.segment_ordinal).max_doc()) {
    return EngineError::invalid_argument("Document address (segment " + std::to_string(address.segment_ordinal) +
                                         ", doc " + std::to_string(address.doc) + ") is not in this searcher of " +
                                         std::to_string(num_segments) + " segments");
  }
  return ok_status();
}

Result<PackedDocument> Searcher::doc(DocLocator address) const {
  TROVEX_RETURN_IF_ERROR(check_locator(address));
  const DocStoreReader& store = *inner_->doc_store_readers[address.segment_ordinal];
  BlockCache* cache = inner_->document_cache.get();
  if (cache == nullptr) return doc_store_document(store, address.doc);
  const uint64_t key = uint64_t{address.segment_ordinal} << 32 | address.doc;
  std::optional<OwnedBytes> bytes = cache->get(key);
  if (!bytes) {
    TROVEX_ASSIGN_OR_RETURN(const OwnedBytes in_block, doc_store_document_bytes(store, address.doc));
    // A copy: a view would keep its whole block alive beside the block cache's own.
    const std::span<const uint8_t> span = in_block.as_span();
    bytes = OwnedBytes::from_vector(std::vector<uint8_t>(span.begin(), span.end()));
    cache->put(key, *bytes);
  }
  return doc_store_decode_document(*bytes, store.store_version());
}

Result<uint64_t> Searcher::total_tokens(Field field) const {
  uint64_t total = 0;
  for (const SegmentReader& reader : segment_readers()) {
    TROVEX_ASSIGN_OR_RETURN(auto field_reader, reader.field_postings(field));
    total += field_reader->total_tokens();
  }
  return total;
}

uint64_t Searcher::total_docs() const {
  uint64_t total = 0;
  for (const SegmentReader& reader : segment_readers()) total += reader.max_doc();
  return total;
}

Result<uint64_t> Searcher::doc_freq(const Term& term) const {
  if (term.as_bytes().size() < 5) fatal("a term holds at least its field and type code");
  uint64_t total = 0;
  for (const SegmentReader& reader : segment_readers()) {
    TROVEX_ASSIGN_OR_RETURN(auto field_reader, reader.field_postings(term.field()));
    TROVEX_ASSIGN_OR_RETURN(std::optional<TermInfo> info, field_reader->termdict.get(term.payload()));
    if (info) total += info->doc_freq;
  }
  return total;
}

Result<ScoreExplanation> query_default_explain(const Query& query, const Searcher& searcher, DocLocator address) {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Weight> weight, query.weight(ScoringMode::enabled(searcher)));
  TROVEX_RETURN_IF_ERROR(searcher.check_locator(address));
  return weight->explain(searcher.segment_reader(address.segment_ordinal), address.doc);
}

Result<uint64_t> query_default_count(const Query& query, const Searcher& searcher) {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Weight> weight,
                          query.weight(ScoringMode::disabled(searcher.schema(), &searcher)));
  uint64_t total = 0;
  for (const SegmentReader& reader : searcher.segment_readers()) {
    TROVEX_ASSIGN_OR_RETURN(const uint32_t count, weight->count(reader));
    total += count;
  }
  return total;
}

}  // namespace trovex
