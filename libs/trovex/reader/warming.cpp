/*
 * Runs the warmers on each new searcher and later tells them when a warmed generation has gone.
 * warm_new_generation starts a detached thread when first needed and records the generation's id
 * before warming. That thread's gc_loop calls gc_generations, which compares the recorded ids with
 * the registry's live generations. Both steps hold the same mutex throughout, so a slow warmer
 * delays collection and the reverse.
 */
#include "trovex/reader/warming.h"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <system_error>

#include "trovex-common/engine_log.h"
#include "trovex/core/executor.h"

namespace trovex {
namespace {

// What a caught failure shows in the log: nothing of its content.
constexpr const char* kOpaqueFailure = "Any { .. }";

// Turns exceptions into errors here, so that none leaves the task when it runs on an executor
// thread.
Result<std::monostate> call_warm(Warmer& warmer, const Searcher& searcher) {
  try {
    TROVEX_RETURN_IF_ERROR(warmer.warm(searcher));
    return std::monostate{};
  } catch (const std::exception& failure) {
    return EngineError::internal_error(failure.what());
  } catch (...) {
    return EngineError::internal_error("warmer failed");
  }
}

}  // namespace

// The strong pointers returned keep the warmers alive while the caller uses them, even if their
// owners let go meanwhile. Expired entries are dropped for good.
std::vector<std::shared_ptr<Warmer>> WarmingState::pruned_warmers() {
  std::vector<std::shared_ptr<Warmer>> live;
  std::vector<std::weak_ptr<Warmer>> kept;
  for (const auto& weak : warmers_) {
    if (auto strong = weak.lock()) {
      live.push_back(strong);
      kept.push_back(weak);
    }
  }
  warmers_ = std::move(kept);
  return live;
}

bool WarmingState::gc_thread_started() const {
  std::lock_guard lock(mutex_);
  return gc_thread_started_;
}

Status WarmingState::warm_new_generation(const std::shared_ptr<WarmingState>& state, const Searcher& searcher) {
  std::lock_guard lock(state->mutex_);
  std::vector<std::shared_ptr<Warmer>> warmers = state->pruned_warmers();
  // With no live warmer, neither the thread is started nor the generation recorded.
  if (warmers.empty()) return ok_status();
  if (!state->gc_thread_started_) {
    try {
      // The thread gets only a weak pointer, so it does not keep the state alive.
      std::thread(gc_loop, std::weak_ptr<WarmingState>(state)).detach();
    } catch (const std::system_error&) {
      return EngineError::system_error("Failed to spawn warmer GC thread");
    }
    // Set only after a successful start, so a failed one is tried again on the next call.
    state->gc_thread_started_ = true;
  }
  state->warmed_generation_ids_.insert(searcher.generation().generation_id);

  // Four threads and one warmer give 1, which stays on the single-thread executor.
  const size_t num_threads = std::min(state->warming_threads_, warmers.size());
  Executor executor = Executor::single_thread();
  if (num_threads >= 2) {
    TROVEX_ASSIGN_OR_RETURN(executor, Executor::multi_thread(num_threads, "trovex-warm-"));
  }
  auto warm_one = [&searcher](std::shared_ptr<Warmer> warmer) { return call_warm(*warmer, searcher); };
  TROVEX_RETURN_IF_ERROR(executor.map(warm_one, std::move(warmers)));
  return ok_status();
}

void WarmingState::gc_generations() {
  std::lock_guard lock(mutex_);
  const std::vector<std::shared_ptr<const SearcherGeneration>> live = registry_->live();
  std::set<uint64_t> live_ids;
  for (const auto& generation : live) live_ids.insert(generation->generation_id);
  bool all_live = true;
  // With warmed ids {3, 4} and live ids {4, 5}, 3 is missing and the warmers are called; the
  // recorded set then becomes {4, 5}.
  for (uint64_t id : warmed_generation_ids_) all_live = all_live && live_ids.count(id) > 0;
  if (all_live) return;
  for (const auto& warmer : pruned_warmers()) warmer->garbage_collect(live);
  // Not reached if a warmer throws, so the next tick tries the collection again.
  warmed_generation_ids_ = std::move(live_ids);
}

void WarmingState::gc_loop(std::weak_ptr<WarmingState> weak_state) {
  pthread_setname_np(pthread_self(), "trovex-warm-gc");
  auto next_tick = std::chrono::steady_clock::now();
  for (;;) {
    next_tick += std::chrono::seconds(1);
    // Missed ticks are skipped rather than run back to back.
    const auto now = std::chrono::steady_clock::now();
    // If a tick due at 10 s works until 13.5 s, the next runs at once and the one after at 14.5 s.
    if (next_tick < now) next_tick = now;
    std::this_thread::sleep_until(next_tick);
    // Locked only for this round: while the thread sleeps it holds nothing, so the state can be
    // destroyed.
    std::shared_ptr<WarmingState> state = weak_state.lock();
    // With its state gone the thread has nothing left to do, so it ends.
    if (!state) return;
    // An exception leaving a thread's function would end the process; caught here, it costs one
    // round.
    try {
      state->gc_generations();
    } catch (...) {
      engine_log(LogLevel::Error, kWarmingLogTarget, std::string("Panic in Warmer GC ") + kOpaqueFailure);
    }
  }
}

}  // namespace trovex
