// Executor: where the engine runs a batch of independent tasks (one per segment or per warmer):
// on the calling thread one after the other, or on a pool of named worker threads. Copies share
// the pool; its threads end when the last copy goes. map() may be called from any thread,
// including a worker of the same pool (the batch then runs inline, helped by that worker).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "trovex-common/fatal.h"
#include "trovex-common/result.h"
#include "trovex/core/thread_pool.h"

namespace trovex {

inline constexpr const char* kMappedExecutionFailed = "One of the mapped execution failed.";

class Executor {
 public:
  // Tasks run on the calling thread.
  static Executor single_thread() { return Executor(nullptr); }
  // A pool of `num_threads` threads named prefix + index from 0 (0 threads means one per
  // processor). Failure: SystemError with the thread library's text.
  static Result<Executor> multi_thread(size_t num_threads, const std::string& name_prefix);

  bool is_single_thread() const { return pool_ == nullptr; }

  // Applies fn (Item -> Result<V>, V not void) to every item and answers the values in the items'
  // order. Single thread: the first error in input order ends the call at once. Pool: all items
  // run; the first error to arrive is answered. An exception thrown by fn is rethrown here after
  // the whole batch has ended. fn must be safe to call from several threads at once.
  template <typename Item, typename Fn>
  auto map(Fn&& fn, std::vector<Item> items) const
      -> Result<std::vector<typename std::invoke_result_t<Fn&, Item&&>::value_type>>;

 private:
  explicit Executor(std::shared_ptr<ThreadPool> pool) : pool_(std::move(pool)) {}

  std::shared_ptr<ThreadPool> pool_;
};

template <typename Item, typename Fn>
auto Executor::map(Fn&& fn, std::vector<Item> items) const
    -> Result<std::vector<typename std::invoke_result_t<Fn&, Item&&>::value_type>> {
  using ItemResult = std::invoke_result_t<Fn&, Item&&>;
  using Value = typename ItemResult::value_type;
  static_assert(!std::is_void_v<Value>, "map a function answering Result<V> with a value (std::monostate for none)");

  std::vector<Value> values;
  values.reserve(items.size());
  if (!pool_) {
    for (auto& item : items) {
      ItemResult result = fn(std::move(item));
      if (!result.ok()) return std::move(result).error();
      values.push_back(std::move(result).value());
    }
    return values;
  }

  const size_t n = items.size();
  std::mutex arrived_mutex;
  std::vector<std::pair<size_t, ItemResult>> arrived;  // guarded by arrived_mutex, in order of arrival
  arrived.reserve(n);
  std::vector<std::function<void()>> tasks;
  tasks.reserve(n);
  for (size_t position = 0; position < n; ++position) {
    tasks.emplace_back([&, position] {
      ItemResult result = fn(std::move(items[position]));
      std::lock_guard lock(arrived_mutex);
      arrived.emplace_back(position, std::move(result));
    });
  }
  pool_->run_scope(std::move(tasks));

  std::vector<std::optional<Value>> slots(n);
  for (auto& [position, result] : arrived) {
    if (!result.ok()) return std::move(result).error();
    if (position >= n) fatal("executor result position out of range");
    slots[position].emplace(std::move(result).value());
  }
  for (auto& slot : slots) {
    if (!slot) return EngineError::internal_error(kMappedExecutionFailed);
    values.push_back(std::move(*slot));
  }
  return values;
}

}  // namespace trovex
