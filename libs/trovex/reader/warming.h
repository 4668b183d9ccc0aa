// Warming: objects that prepare caches for each new searcher and later drop what belongs to
// generations nobody holds. WarmingState is shared by a provider and its background thread
// "trovex-warm-gc", which wakes every second and tells the warmers when a warmed generation has
// gone. Every access to the state takes its one mutex, held for a whole warming step or
// collection (warmer calls included); the generation registry's lock is only ever taken inside it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "trovex-common/result.h"
#include "trovex/reader/searcher.h"

namespace trovex {

inline constexpr const char* kWarmingLogTarget = "trovex::reader::warming";

class Warmer {
 public:
  virtual ~Warmer() = default;
  virtual Status warm(const Searcher& searcher) = 0;
  virtual void garbage_collect(const std::vector<std::shared_ptr<const SearcherGeneration>>& live_generations) = 0;
};

class WarmingState {
 public:
  WarmingState(size_t warming_threads, std::vector<std::weak_ptr<Warmer>> warmers,
               std::shared_ptr<SearcherGenerationRegistry> registry)
      : warming_threads_(warming_threads), warmers_(std::move(warmers)), registry_(std::move(registry)) {}
  WarmingState(const WarmingState&) = delete;
  WarmingState& operator=(const WarmingState&) = delete;

  // Runs every live warmer on the new searcher, starting the background thread on first use.
  // A warmer's error, or its exception as InternalError, fails the step.
  static Status warm_new_generation(const std::shared_ptr<WarmingState>& state, const Searcher& searcher);
  // One background collection step; exposed so tests need not wait for the ticker.
  void gc_generations();
  // Whether the background thread was started.
  bool gc_thread_started() const;

 private:
  // REQUIRES: mutex_ held.
  std::vector<std::shared_ptr<Warmer>> pruned_warmers();
  static void gc_loop(std::weak_ptr<WarmingState> weak_state);

  mutable std::mutex mutex_;
  size_t warming_threads_;                    // guarded by mutex_
  std::vector<std::weak_ptr<Warmer>> warmers_;  // guarded by mutex_
  bool gc_thread_started_ = false;             // guarded by mutex_
  std::set<uint64_t> warmed_generation_ids_;   // guarded by mutex_
  std::shared_ptr<SearcherGenerationRegistry> registry_;
};

}  // namespace trovex
