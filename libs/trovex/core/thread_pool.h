// ThreadPool: named worker threads that run scoped batches of tasks for the Executor. A batch
// (run_scope) returns only when every task of it has ended; a caller that is itself a worker of
// the same pool runs queued tasks while it waits, so a map nested inside a task cannot deadlock.
// Shared by the Executor copies; the threads end when the last owner drops the pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trovex-common/result.h"

namespace trovex {

class ThreadPool {
 public:
  // Threads named prefix + index ("trovex-warm-0", ...; the system keeps the first 15 bytes).
  // Failure: SystemError with the thread library's text.
  static Result<std::shared_ptr<ThreadPool>> create(size_t num_threads, const std::string& name_prefix);

  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  size_t num_threads() const { return threads_.size(); }
  bool current_thread_is_worker() const;

  // Runs every task on the pool and waits for all of them. An exception escaping a task is
  // caught; the first one is rethrown here once the whole batch has ended.
  void run_scope(std::vector<std::function<void()>> tasks);

 private:
  ThreadPool() = default;
  void worker_loop(size_t index, std::string name);

  std::mutex mutex_;
  std::condition_variable changed_;  // a task was queued or finished, or the pool stops
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace trovex
