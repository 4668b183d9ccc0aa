/*
 * Creates the pool first, passing on its failure, and turns an unknown processor count of 0 into
 * one thread.
 */
#include "trovex/core/executor.h"

#include <algorithm>
#include <thread>

namespace trovex {

Result<Executor> Executor::multi_thread(size_t num_threads, const std::string& name_prefix) {
  if (num_threads == 0) num_threads = std::max(1u, std::thread::hardware_concurrency());
  TROVEX_ASSIGN_OR_RETURN(auto pool, ThreadPool::create(num_threads, name_prefix));
  return Executor(std::move(pool));
}

}  // namespace trovex
