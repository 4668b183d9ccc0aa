// Searcher: an immutable point-in-time view of an index: the segments the meta file listed when
// it was built, each with its segment reader and document store reader. Searches, counts,
// explanations, corpus statistics and document fetches of one request all run on one Searcher.
// A cheap shared handle; any number of threads may use it at once without locking.
// SearcherGeneration names the segments of a view; the provider's registry tracks the live ones.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "trovex-common/result.h"
#include "trovex/collector/top_score_collector.h"
#include "trovex/core/query.h"
#include "trovex/index/index.h"
#include "trovex/reader/segment_reader.h"
#include "trovex/schema/document/packed_document.h"
#include "trovex/schema/term.h"
#include "trovex/store/doc_store_reader.h"

namespace trovex {

struct SearcherGeneration {
  // Segment id -> delete opstamp, ordered by the id's 16 bytes.
  std::map<SegmentId, std::optional<uint64_t>> segments;
  uint64_t generation_id = 0;
};

SearcherGeneration searcher_generation_from_readers(const std::vector<SegmentReader>& readers, uint64_t generation_id);

// The generations some holder still keeps. Tracking hands out the one shared handle and keeps a
// weak reference; any thread, under the registry's own lock.
class SearcherGenerationRegistry {
 public:
  SearcherGenerationRegistry() = default;
  SearcherGenerationRegistry(const SearcherGenerationRegistry&) = delete;
  SearcherGenerationRegistry& operator=(const SearcherGenerationRegistry&) = delete;

  std::shared_ptr<const SearcherGeneration> track(SearcherGeneration generation);
  // In tracking order; entries nobody holds are dropped.
  std::vector<std::shared_ptr<const SearcherGeneration>> live() const;

 private:
  mutable std::mutex lock_;
  mutable std::vector<std::weak_ptr<const SearcherGeneration>> tracked_;  // guarded by lock_
};

struct TopAndCount {
  std::vector<Hit> hits;
  uint64_t count = 0;
};

class Searcher {
 public:
  // Opens one document store reader per segment with `store_cache_blocks` cached blocks; the
  // first store that fails to open is answered. With `document_cache_bytes` above 0 the searcher
  // also keeps the bytes of the documents it fetched, copied out of their blocks, in one
  // least-recently-used cache of at most that many bytes over all segments, so a document asked
  // for again is neither looked up nor decompressed. REQUIRES: the generation names the readers'
  // segments (fatal otherwise).
  static Result<Searcher> create(Schema schema, Index index, std::vector<SegmentReader> segment_readers,
                                 std::shared_ptr<const SearcherGeneration> generation, uint64_t store_cache_blocks,
                                 uint64_t document_cache_bytes = 0);

  const Schema& schema() const { return inner_->schema; }
  const Index& index() const { return inner_->index; }
  const std::vector<SegmentReader>& segment_readers() const { return inner_->segment_readers; }
  // REQUIRES: ordinal < segment_readers().size().
  const SegmentReader& segment_reader(uint32_t ordinal) const { return inner_->segment_readers.at(ordinal); }
  const SearcherGeneration& generation() const { return *inner_->generation; }
  const std::shared_ptr<const SearcherGeneration>& tracked_generation() const { return inner_->generation; }

  // The query's best hits (score descending, then segment and document ascending) and the number
  // of alive matching documents in every segment, whatever the limit. The first error of the
  // weight or of a segment is answered; nothing of a failed search is.
  Result<TopAndCount> search_top_and_count(const Query& query, const TopScoreCollector& top,
                                           const MatchCounter& counter = {}) const;
  // The stored document. InvalidArgument when the locator lies outside this searcher; otherwise
  // the document store's errors.
  Result<PackedDocument> doc(DocLocator address) const;
  // The document store of a segment. REQUIRES: ordinal < segment_readers().size().
  const DocStoreReader& doc_store(uint32_t ordinal) const { return *inner_->doc_store_readers.at(ordinal); }
  // InvalidArgument unless the locator names a document of this searcher.
  Status check_locator(DocLocator address) const;

  // Corpus statistics over every segment, deleted documents included.
  Result<uint64_t> total_tokens(Field field) const;
  uint64_t total_docs() const;
  Result<uint64_t> doc_freq(const Term& term) const;

 private:
  struct Inner {
    Schema schema;
    Index index;
    std::vector<SegmentReader> segment_readers;
    std::vector<std::shared_ptr<DocStoreReader>> doc_store_readers;
    std::shared_ptr<const SearcherGeneration> generation;
    std::unique_ptr<BlockCache> document_cache;  // by segment ordinal and document; none for 0 bytes
  };
  explicit Searcher(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<const Inner> inner_;
};

inline Result<Searcher> searcher_new(Schema schema, Index index, std::vector<SegmentReader> readers,
                                     std::shared_ptr<const SearcherGeneration> generation,
                                     uint64_t store_cache_blocks, uint64_t document_cache_bytes = 0) {
  return Searcher::create(std::move(schema), std::move(index), std::move(readers), std::move(generation),
                          store_cache_blocks, document_cache_bytes);
}
inline Result<TopAndCount> searcher_search_top_and_count(const Searcher& searcher, const Query& query,
                                                         const TopScoreCollector& top,
                                                         const MatchCounter& counter = {}) {
  return searcher.search_top_and_count(query, top, counter);
}
inline Result<PackedDocument> searcher_doc(const Searcher& searcher, DocLocator address) { return searcher.doc(address); }
inline Result<uint64_t> searcher_total_tokens(const Searcher& searcher, Field field) {
  return searcher.total_tokens(field);
}
inline uint64_t searcher_total_docs(const Searcher& searcher) { return searcher.total_docs(); }
inline Result<uint64_t> searcher_doc_freq(const Searcher& searcher, const Term& term) { return searcher.doc_freq(term); }

}  // namespace trovex
