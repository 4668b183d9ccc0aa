// SearcherProvider: the reading side of an opened index. It builds a Searcher from the segments
// meta.json lists (under the meta lock), hands the current one to any number of readers without
// making them wait, and in OnMetaChange mode rebuilds and swaps it whenever the directory's
// meta-file watcher reports a change, keeping the old one when a rebuild fails. Rebuilds run on
// the watcher's callback thread; current() may be called from any thread. Not copyable: it owns
// the watch registration, which ends when the provider goes.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "trovex-common/result.h"
#include "trovex/directory/watch_event_router.h"
#include "trovex/index/index.h"
#include "trovex/reader/searcher.h"
#include "trovex/reader/warming.h"

namespace trovex {

inline constexpr const char* kReaderLogTarget = "trovex::reader";
inline constexpr uint64_t kDefaultStoreCacheBlocks = 100;

enum class ReloadMode : uint8_t { OnRequest = 0, OnMetaChange = 1 };

struct SearcherProviderConfig {
  explicit SearcherProviderConfig(Index index_in) : index(std::move(index_in)) {}

  Index index;
  std::vector<std::weak_ptr<Warmer>> warmers;
  size_t warming_threads = 1;
  uint64_t store_cache_blocks = kDefaultStoreCacheBlocks;
  // The searchers' cache of fetched documents (Searcher::create); 0 keeps none.
  uint64_t document_cache_bytes = 0;
  ReloadMode reload_mode = ReloadMode::OnMetaChange;
};

// What a provider shares with its meta-change callback.
struct SearcherProviderState {
  SearcherProviderState(Index index_in, uint64_t store_cache_blocks_in, std::shared_ptr<WarmingState> warming_in,
                        std::shared_ptr<SearcherGenerationRegistry> registry_in)
      : index(std::move(index_in)),
        store_cache_blocks(store_cache_blocks_in),
        warming(std::move(warming_in)),
        generation_registry(std::move(registry_in)) {}

  Index index;
  uint64_t store_cache_blocks;
  uint64_t document_cache_bytes = 0;
  std::shared_ptr<WarmingState> warming;
  std::atomic<uint64_t> generation_counter{0};
  std::shared_ptr<SearcherGenerationRegistry> generation_registry;
  std::atomic<std::shared_ptr<const Searcher>> current;
};

// Opens every segment of the current meta.json under the meta lock, then the searcher and its
// warming. LockFailure when the lock file cannot be taken; the meta file's and segment readers'
// errors (no generation id taken); the store's errors and the warmers' (id taken).
Result<Searcher> build_searcher(const Index& index, uint64_t store_cache_blocks,
                                const std::shared_ptr<WarmingState>& warming, std::atomic<uint64_t>& generation_counter,
                                SearcherGenerationRegistry& registry, uint64_t document_cache_bytes = 0);

// The meta-change callback: rebuilds and swaps in the new searcher, or logs the failure at error
// level under "trovex::reader" and keeps the current one.
void reload_searcher_on_meta_change(SearcherProviderState& state);

class SearcherProvider {
 public:
  // Builds the first searcher (generation 0) and, in OnMetaChange mode, registers the reload with
  // the index directory's watch. The build's or the registration's error otherwise.
  static Result<SearcherProvider> create(SearcherProviderConfig config);

  SearcherProvider(SearcherProvider&&) noexcept = default;
  SearcherProvider& operator=(SearcherProvider&&) noexcept = default;
  SearcherProvider(const SearcherProvider&) = delete;
  SearcherProvider& operator=(const SearcherProvider&) = delete;

  // A handle to the current searcher; never fails and never waits for a rebuild.
  Searcher current() const { return *state_->current.load(); }
  const std::shared_ptr<WarmingState>& warming() const { return state_->warming; }

 private:
  explicit SearcherProvider(std::shared_ptr<SearcherProviderState> state) : state_(std::move(state)) {}

  std::shared_ptr<SearcherProviderState> state_;
  std::optional<WatchRegistration> watch_handle_;
};

inline Result<SearcherProvider> searcher_provider_new(SearcherProviderConfig config) {
  return SearcherProvider::create(std::move(config));
}
inline Result<SearcherProvider> index_searcher_provider(const Index& index) {
  return SearcherProvider::create(SearcherProviderConfig(index));
}
inline Searcher searcher_provider_current(const SearcherProvider& provider) { return provider.current(); }

}  // namespace trovex
