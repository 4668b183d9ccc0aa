/*
 * Builds searchers and publishes them. build_searcher opens the segments, takes a generation id,
 * creates the searcher and warms it; create runs it for the first searcher and the meta-change
 * callback runs it again for each replacement. Provider and callback share one
 * SearcherProviderState, and only a searcher that was built and warmed without error reaches its
 * atomic pointer.
 */
#include "trovex/reader/searcher_provider.h"

#include "trovex-common/engine_log.h"

namespace trovex {

Result<Searcher> build_searcher(const Index& index, uint64_t store_cache_blocks,
                                const std::shared_ptr<WarmingState>& warming, std::atomic<uint64_t>& generation_counter,
                                SearcherGenerationRegistry& registry, uint64_t document_cache_bytes) {
  std::vector<SegmentReader> readers;
  {
    // The lock spans both reading the segment list and opening the files it names, so another
    // holder of the meta lock cannot act between the two steps.
    auto guard = index.directory().acquire_lockfile(meta_lock());
    if (!guard.ok()) return EngineError::lock_failure(std::move(guard).error(), std::nullopt);
    TROVEX_ASSIGN_OR_RETURN(std::vector<SegmentMeta> metas, index.read_meta_file());
    readers.reserve(metas.size());
    for (SegmentMeta& meta : metas) {
      TROVEX_ASSIGN_OR_RETURN(SegmentReader reader, SegmentReader::open(index.segment(std::move(meta))));
      readers.push_back(std::move(reader));
    }
  }
  // Taken only after every segment has opened, so an earlier failure leaves the counter alone.
  // fetch_add returns the old value: the first build gets 0 and leaves 1.
  const uint64_t generation_id = generation_counter.fetch_add(1);
  // Has to precede Searcher::create, which takes the readers away.
  auto generation = registry.track(searcher_generation_from_readers(readers, generation_id));
  TROVEX_ASSIGN_OR_RETURN(Searcher searcher, Searcher::create(index.schema(), index, std::move(readers),
                                                              std::move(generation), store_cache_blocks,
                                                              document_cache_bytes));
  // Warming ends before the caller can publish the searcher; an error here drops it.
  TROVEX_RETURN_IF_ERROR(WarmingState::warm_new_generation(warming, searcher));
  return searcher;
}

void reload_searcher_on_meta_change(SearcherProviderState& state) {
  auto built = build_searcher(state.index, state.store_cache_blocks, state.warming, state.generation_counter,
                              *state.generation_registry, state.document_cache_bytes);
  if (!built.ok()) {
    engine_log(LogLevel::Error, kReaderLogTarget,
               "Error while loading searcher after commit was detected. " + engine_error_debug(built.error()));
    return;
  }
  // Holders of the previous searcher keep their own handles; ours goes with the exchange.
  state.current.exchange(std::make_shared<const Searcher>(std::move(built).value()));
}

Result<SearcherProvider> SearcherProvider::create(SearcherProviderConfig config) {
  auto registry = std::make_shared<SearcherGenerationRegistry>();
  auto warming = std::make_shared<WarmingState>(config.warming_threads, std::move(config.warmers), registry);
  auto state = std::make_shared<SearcherProviderState>(config.index, config.store_cache_blocks, std::move(warming),
                                                       std::move(registry));
  state->document_cache_bytes = config.document_cache_bytes;
  TROVEX_ASSIGN_OR_RETURN(Searcher first, build_searcher(state->index, state->store_cache_blocks, state->warming,
                                                         state->generation_counter, *state->generation_registry,
                                                         state->document_cache_bytes));
  // Stored before the watch is registered, so a reload can only replace this searcher and
  // current() has a pointer to dereference.
  state->current.store(std::make_shared<const Searcher>(std::move(first)));
  SearcherProvider provider(state);
  if (config.reload_mode == ReloadMode::OnMetaChange) {
    // The callback captures the shared state, not the provider, which may be moved after this
    // returns.
    TROVEX_ASSIGN_OR_RETURN(WatchRegistration registration,
                            state->index.directory().watch([state] { reload_searcher_on_meta_change(*state); }));
    provider.watch_handle_.emplace(std::move(registration));
  }
  return provider;
}

}  // namespace trovex
