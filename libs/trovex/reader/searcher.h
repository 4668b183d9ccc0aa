// Searcher: an immutable point-in-time view of an index: the segments the meta file listed when
// it was built, each with its segment reader and document store reader. Searches, counts,
// explanations, corpus statistics and document fetches of one request all run on one Searcher.
// A cheap shared handle; any number of threads may use it at once. What it learns of its fixed
// segments as searches run (token totals, the dictionary entries of common and recent terms) is
// kept in bounded caches under their own read/write lock.
// SearcherGeneration names the segments of a view; the provider's registry tracks the live ones.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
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

// One term's dictionary entries in every segment of a searcher, looked up once for the
// statistics and the scorers of a search. Immutable; shared between threads.
struct SearcherTermInfos {
  struct Entry {
    SegmentId segment_id;
    std::optional<TermInfo> info;  // none where the segment lacks the term
    std::shared_ptr<const FieldPostingsReader> field;
    // For the few terms most documents hold (the filters): the postings already opened at
    // WithFreqs, for scorers to copy rather than read and decode their first block again.
    std::shared_ptr<const SegmentPostings> opened;
    // For kept terms of a field with positions: the positions opened and checked once, for the
    // scorers whose phrases read them (copied, as segment_postings_for_term would open them).
    std::shared_ptr<const PositionDecoder> positions;
  };
  std::vector<Entry> segments;  // in segment order
  uint64_t doc_freq = 0;        // over every segment, deleted documents included

  // The entry of the reader's segment; null when the reader is not one of these segments.
  const Entry* find(const SegmentReader& reader) const {
    // Ids compared as two words each: searches ask this for every clause in every segment.
    uint64_t wanted[2];
    std::memcpy(wanted, reader.segment_id().bytes().data(), sizeof wanted);
    for (const Entry& entry : segments) {
      uint64_t id[2];
      std::memcpy(id, entry.segment_id.bytes().data(), sizeof id);
      if (id[0] == wanted[0] && id[1] == wanted[1]) return &entry;
    }
    return nullptr;
  }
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
  // The term's entry in each segment and their document frequencies summed; the first segment
  // whose field reader or dictionary fails answers. Terms that a large share of the documents
  // hold (the filters every search adds, the commonest words) are kept for later searches; the
  // last few others too, so the clauses of one search that share a word look it up once.
  Result<std::shared_ptr<const SearcherTermInfos>> term_infos(const Term& term) const;

 private:
  // Kept entries: enough for every filter and the commonest words (about 100 bytes a segment
  // each).
  static constexpr size_t kMaxKeptTerms = 256;
  // A term is kept when at least 1 / kKeptTermShare of the documents hold it.
  static constexpr uint64_t kKeptTermShare = 8;
  // Other terms looked up last, the oldest replaced first: the words of a search or two.
  static constexpr size_t kRecentTerms = 32;
  // Kept terms that at least half the documents hold keep their opened postings too, the first
  // kOpenedTerms of them (about 1.2 KB a segment each).
  static constexpr size_t kOpenedTerms = 16;
  static constexpr uint64_t kUnknownTotal = UINT64_MAX;

  struct Inner {
    Schema schema;
    Index index;
    std::vector<SegmentReader> segment_readers;
    std::vector<std::shared_ptr<DocStoreReader>> doc_store_readers;
    std::shared_ptr<const SearcherGeneration> generation;
    std::unique_ptr<BlockCache> document_cache;  // by segment ordinal and document; none for 0 bytes
    uint64_t total_docs = 0;
    // Per field, its token total once read (kUnknownTotal before); the segments never change.
    std::unique_ptr<std::atomic<uint64_t>[]> total_tokens;
    size_t num_fields = 0;
    // Looked up by the term's bytes without copying them.
    struct KeyHash {
      using is_transparent = void;
      size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
    };
    struct KeptTerms {
      std::shared_mutex lock;
      // Kept and recent terms; guarded by lock.
      std::unordered_map<std::string, std::shared_ptr<const SearcherTermInfos>, KeyHash, std::equal_to<>> terms;
      size_t kept = 0;                   // guarded by lock
      std::vector<std::string> recent;   // a ring of kRecentTerms keys; guarded by lock
      size_t next_recent = 0;            // guarded by lock
      std::atomic<size_t> opened{0};     // terms given opened postings (or about to be)
    };
    std::unique_ptr<KeptTerms> kept_terms;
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
