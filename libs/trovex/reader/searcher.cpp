/*
 * Runs searches, statistics and document fetches over a fixed list of segments. Creation opens one
 * store per segment and puts everything in a shared inner object, where position in the list is
 * the segment ordinal used throughout. A search builds one weight, maps it over the segments on
 * the index's executor and merges the parts. Term lookups go through one function that fills a
 * bounded cache, and token totals and fetched documents have caches of their own. An error leaves
 * before the result is stored, so these caches hold complete answers.
 */
#include "trovex/reader/searcher.h"

#include <limits>
#include <span>
#include <string>

#include "trovex-common/fatal.h"

namespace trovex {

// Being a map, the result does not depend on the order of the readers; two readers with the same
// id would collapse into one entry, the later one winning.
SearcherGeneration searcher_generation_from_readers(const std::vector<SegmentReader>& readers,
                                                    uint64_t generation_id) {
  SearcherGeneration generation;
  generation.generation_id = generation_id;
  for (const SegmentReader& reader : readers) generation.segments[reader.segment_id()] = reader.delete_opstamp();
  return generation;
}

// The registry's reference is weak, so the generation lives as long as the returned handle or a
// copy of it. Expired entries are not removed here but on the next call of live().
std::shared_ptr<const SearcherGeneration> SearcherGenerationRegistry::track(SearcherGeneration generation) {
  auto shared = std::make_shared<const SearcherGeneration>(std::move(generation));
  std::lock_guard lock(lock_);
  tracked_.push_back(shared);
  return shared;
}

// Collects the living generations and prunes the list in the same pass, which is why a const
// method changes tracked_. The returned handles keep their generations alive while the caller
// holds them.
std::vector<std::shared_ptr<const SearcherGeneration>> SearcherGenerationRegistry::live() const {
  std::lock_guard lock(lock_);
  std::vector<std::shared_ptr<const SearcherGeneration>> held;
  std::vector<std::weak_ptr<const SearcherGeneration>> still_tracked;
  for (const auto& weak : tracked_) {
    // Taking the strong handle is both the test and the hold: the generation cannot expire between
    // the two.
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
  // Delete opstamps are compared along with the ids, so a reader of the right segment at another
  // delete state is fatal too. The generation id is copied over and plays no part.
  if (searcher_generation_from_readers(segment_readers, generation->generation_id).segments != generation->segments) {
    fatal("Set of segments referenced by this Searcher and its SearcherGeneration must match");
  }
  std::vector<std::shared_ptr<DocStoreReader>> stores;
  stores.reserve(segment_readers.size());
  for (const SegmentReader& reader : segment_readers) {
    // Stores are pushed in reader order, because doc() picks one by segment ordinal.
    TROVEX_ASSIGN_OR_RETURN(auto store, doc_store_open(reader.store_file(), store_cache_blocks));
    stores.push_back(std::move(store));
  }
  std::unique_ptr<BlockCache> document_cache;
  if (document_cache_bytes > 0) {
    // The byte bound is the one that binds; the entry bound only has to be above it.
    document_cache = std::make_unique<BlockCache>(std::numeric_limits<uint64_t>::max(), document_cache_bytes);
  }
  uint64_t total_docs = 0;
  for (const SegmentReader& reader : segment_readers) total_docs += reader.max_doc();
  // Read now because the schema is moved into the inner object below.
  const size_t num_fields = schema.num_fields();
  auto total_tokens = std::make_unique<std::atomic<uint64_t>[]>(num_fields);
  // Zero is a valid total, for a field without tokens, so unread slots need a marker of their own.
  for (size_t field = 0; field < num_fields; ++field) total_tokens[field].store(kUnknownTotal);
  auto inner = std::make_shared<Inner>(Inner{std::move(schema), std::move(index), std::move(segment_readers),
                                            std::move(stores), std::move(generation), std::move(document_cache),
                                            total_docs, std::move(total_tokens), num_fields,
                                            std::make_unique<Inner::KeptTerms>()});
  return Searcher(std::move(inner));
}

// Each segment yields its own hits and count, possibly on different threads, and both are merged
// at the end. The weight and the floor are shared by all of them.
Result<TopAndCount> Searcher::search_top_and_count(const Query& query, const TopScoreCollector& top,
                                                   const MatchCounter& counter) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Weight> weight, query.weight(ScoringMode::enabled(*this)));
  using SegmentResult = std::pair<std::vector<Hit>, uint64_t>;
  std::vector<uint32_t> ordinals(segment_readers().size());
  for (uint32_t i = 0; i < ordinals.size(); ++i) ordinals[i] = i;
  // The segments searched so far tell the later ones which documents cannot make the top.
  ScoreFloor floor(top.top_n());
  // Borrows the weight, the floor and the arguments by reference, so it must not be called after
  // this method returns.
  auto collect_segment = [&](uint32_t ordinal) -> Result<SegmentResult> {
    const SegmentReader& reader = segment_reader(ordinal);
    // Nothing is opened in a segment that lacks a term every match needs.
    if (weight->is_empty_in(reader)) return SegmentResult{};
    // Null stands for a segment without an alive bitset, where no document needs to be filtered
    // out.
    const StoredBitset* alive = reader.alive_bitset() ? &reader.alive_bitset()->bitset() : nullptr;
    TopAndCountSegmentCollector collector(top, ordinal, alive);
    // The count comes from the return value and not from the number of offers, since documents
    // that cannot reach the top may be skipped as candidates yet still count as matches.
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
  // Splits the pairs into two lists in segment order, as hits and counts are merged by different
  // objects.
  for (auto& [hits, count] : per_segment) {
    hit_lists.push_back(std::move(hits));
    counts.push_back(count);
  }
  return TopAndCount{top.merge_results(hit_lists), counter.merge_results(counts)};
}

// The ordinal is tested first, and the short circuit keeps segment_reader() from being called with
// one out of range. With 2 segments, ordinal 2 is refused. Only the range is checked, so a deleted
// document passes.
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
  // The ordinal fills the upper 32 bits and the document the lower, so equal document numbers in
  // different segments stay apart: segment 2, document 5 gives 8589934597.
  const uint64_t key = uint64_t{address.segment_ordinal} << 32 | address.doc;
  std::optional<OwnedBytes> bytes = cache->get(key);
  if (!bytes) {
    TROVEX_ASSIGN_OR_RETURN(const OwnedBytes in_block, doc_store_document_bytes(store, address.doc));
    // A copy: a view would keep its whole block alive beside the block cache's own.
    const std::span<const uint8_t> span = in_block.as_span();
    bytes = OwnedBytes::from_vector(std::vector<uint8_t>(span.begin(), span.end()));
    cache->put(key, *bytes);
  }
  // The cache holds encoded bytes, so decoding happens on each call, hit or miss.
  return doc_store_decode_document(*bytes, store.store_version());
}

// Sums over the segments once per field and keeps the result. Threads that arrive together may
// each do the sum; they store the same number, so relaxed ordering is enough.
Result<uint64_t> Searcher::total_tokens(Field field) const {
  // A field id beyond the schema has no slot in the array; its total is computed each time and not
  // stored.
  const bool keeps = field.field_id() < inner_->num_fields;
  if (keeps) {
    const uint64_t known = inner_->total_tokens[field.field_id()].load(std::memory_order_relaxed);
    if (known != kUnknownTotal) return known;
  }
  uint64_t total = 0;
  for (const SegmentReader& reader : segment_readers()) {
    TROVEX_ASSIGN_OR_RETURN(auto field_reader, reader.field_postings(field));
    total += field_reader->total_tokens();
  }
  // A total of kUnknownTotal itself is just read again each time.
  if (keeps) inner_->total_tokens[field.field_id()].store(total, std::memory_order_relaxed);
  return total;
}

uint64_t Searcher::total_docs() const { return inner_->total_docs; }

// Goes through the shared lookup, so a scorer that asks for the same term afterwards can find its
// entries already kept.
Result<uint64_t> Searcher::doc_freq(const Term& term) const {
  TROVEX_ASSIGN_OR_RETURN(std::shared_ptr<const SearcherTermInfos> infos, term_infos(term));
  return infos->doc_freq;
}

// Looks in the cache under a shared lock, then does the dictionary reads and the opening of
// postings with no lock held, and takes the exclusive lock at the end to insert. Threads missing
// on the same term may repeat the work but do not block each other during it.
Result<std::shared_ptr<const SearcherTermInfos>> Searcher::term_infos(const Term& term) const {
  if (term.as_bytes().size() < 5) fatal("a term holds at least its field and type code");
  const std::span<const uint8_t> bytes = term.as_bytes();
  // Only a view of the caller's term; the bytes are copied into a string when an entry is
  // inserted.
  const std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  Inner::KeptTerms& kept = *inner_->kept_terms;
  {
    // A hit does not move the term within the ring of recent ones, so those leave in order of
    // insertion, not of last use.
    std::shared_lock lock(kept.lock);
    auto found = kept.terms.find(key);
    if (found != kept.terms.end()) return found->second;
  }
  auto infos = std::make_shared<SearcherTermInfos>();
  const size_t n = segment_readers().size();
  infos->segments.reserve(n);
  // The segments are looked up together, their dictionaries' memory read side by side; errors
  // come as one segment after the other would meet them: a field reader that fails answers
  // unless a dictionary before it fails first.
  std::optional<EngineError> field_failure;
  std::vector<const TermDictionary*> dictionaries;
  dictionaries.reserve(n);
  for (const SegmentReader& reader : segment_readers()) {
    auto field_reader = reader.field_postings(term.field());
    if (!field_reader.ok()) {
      field_failure = std::move(field_reader).error();
      // Stops collecting but does not return yet: the dictionaries gathered so far are still read,
      // because an error in one of them comes first in segment order.
      break;
    }
    // The pointer stays good after the move on the next line: the shared handle changes owner, the
    // reader it points to does not move, and the entry keeps it alive.
    dictionaries.push_back(&(*field_reader)->termdict);
    infos->segments.push_back({reader.segment_id(), std::nullopt, std::move(field_reader).value(), nullptr});
  }
  std::vector<std::optional<TermInfo>> found(dictionaries.size());
  TROVEX_RETURN_IF_ERROR(TermDictionary::get_in_each(dictionaries, term.payload(), found));
  if (field_failure) return std::move(*field_failure);
  // No field reader failed if this is reached, so segments and found both have n elements in the
  // same order.
  for (size_t i = 0; i < n; ++i) {
    SearcherTermInfos::Entry& entry = infos->segments[i];
    entry.info = found[i];
    if (!entry.info) continue;
    infos->doc_freq += entry.info->doc_freq;
    // The scorers read the postings' first bytes soon.
    entry.field->data.postings.prefetch(entry.info->postings_span.start);
  }
  // With 1000 documents the threshold is 125. Below 8 documents the division gives 0, and the
  // first test keeps absent terms from counting as common.
  const bool common = infos->doc_freq > 0 && infos->doc_freq >= inner_->total_docs / kKeptTermShare;
  // The plain load stops the counter from growing once the slots are gone; the fetch_add then
  // decides between threads racing for the last one. A slot is not given back, even if another
  // thread inserts the term first.
  if (common && infos->doc_freq >= inner_->total_docs / 2 && kept.opened.load() < kOpenedTerms &&
      kept.opened.fetch_add(1) < kOpenedTerms) {
    // A segment whose postings do not open keeps none here; its scorer reports the error.
    for (SearcherTermInfos::Entry& entry : infos->segments) {
      if (!entry.info) continue;
      auto opened = segment_postings_for_term(entry.field->data, *entry.info, RecordLevel::WithFreqs);
      if (opened.ok()) entry.opened = std::make_shared<const SegmentPostings>(std::move(opened).value());
    }
  }
  bool room = false;
  if (common) {
    std::shared_lock lock(kept.lock);
    // Only a hint to avoid opening positions for nothing. The limit is tested again under the
    // exclusive lock, since other threads may fill the space in between.
    room = kept.kept < kMaxKeptTerms;
  }
  if (room) {
    // Positions are opened once for a term the searcher keeps; a segment whose positions do not
    // open keeps none, and its scorer meets the error.
    for (SearcherTermInfos::Entry& entry : infos->segments) {
      if (!entry.info || entry.field->data.record_level != RecordLevel::WithFreqsAndPositions) continue;
      auto positions = term_positions(entry.field->data, *entry.info);
      if (positions.ok()) entry.positions = std::make_shared<const PositionDecoder>(std::move(positions).value());
    }
  }
  // From here the entries are const and may be read by several threads without a lock, so all
  // filling must happen above.
  std::shared_ptr<const SearcherTermInfos> shared = std::move(infos);
  std::unique_lock lock(kept.lock);
  // Another thread may have added the term meanwhile; its entry is as good as this one.
  if (kept.terms.contains(key)) return shared;
  // Entries counted in kept are not evicted. Once kMaxKeptTerms is reached, further common terms
  // go through the ring like rare ones, which bounds the map at 256 + 32 entries.
  if (common && kept.kept < kMaxKeptTerms) {
    kept.terms.emplace(std::string(key), shared);
    ++kept.kept;
  } else {
    if (kept.recent.size() < kRecentTerms) {
      kept.recent.emplace_back(key);
    } else {
      // The old key must be erased from the map before its slot is overwritten, or that entry
      // could no longer be found and would stay for good. The 33rd recent term replaces slot 0,
      // and after slot 31 the index wraps to 0. Searches still holding the evicted entry keep it
      // through their own handle.
      kept.terms.erase(kept.recent[kept.next_recent]);
      kept.recent[kept.next_recent] = std::string(key);
      kept.next_recent = (kept.next_recent + 1) % kRecentTerms;
    }
    kept.terms.emplace(std::string(key), shared);
  }
  return shared;
}

// The weight is built before the locator is checked, so a query that cannot be weighted reports
// its own error even for a bad address. The check must still precede segment_reader(), which
// requires a valid ordinal.
Result<ScoreExplanation> query_default_explain(const Query& query, const Searcher& searcher, DocLocator address) {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Weight> weight, query.weight(ScoringMode::enabled(searcher)));
  TROVEX_RETURN_IF_ERROR(searcher.check_locator(address));
  return weight->explain(searcher.segment_reader(address.segment_ordinal), address.doc);
}

// Counts segment by segment with scoring disabled, as the scores would be thrown away.
Result<uint64_t> query_default_count(const Query& query, const Searcher& searcher) {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Weight> weight,
                          query.weight(ScoringMode::disabled(searcher.schema(), &searcher)));
  // Segment counts are 32-bit; the sum is 64-bit so that many large segments cannot overflow it.
  uint64_t total = 0;
  for (const SegmentReader& reader : searcher.segment_readers()) {
    TROVEX_ASSIGN_OR_RETURN(const uint32_t count, weight->count(reader));
    total += count;
  }
  return total;
}

}  // namespace trovex
