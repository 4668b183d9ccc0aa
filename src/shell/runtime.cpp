/*
 * Runs tasks on threads that share one io_context, with a second pool for blocking work. The work
 * guard keeps idle workers inside run() until shutdown releases it.
 */
#include "shell/runtime.h"

#include <cstdio>

namespace lumenark::shell {

Runtime::Runtime(std::size_t workers, std::size_t blocking_workers)
    : work_guard_(boost::asio::make_work_guard(io_)), blocking_(blocking_workers) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
  boost::asio::post(io_, [task = std::move(task)] {
    // An exception leaving the handler would escape io_.run() and terminate the process.
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "task failed\n");
    }
  });
}

void Runtime::log_completion_failure(const char* what) {
  std::fprintf(stderr, "blocking task completion failed: %s\n", what);
}

void Runtime::shutdown() {
  if (stopped_.exchange(true)) return;
  work_guard_.reset();
  io_.stop();
  for (auto& worker : workers_) {
    if (!worker.joinable()) continue;
    // A thread cannot join itself, so a worker that calls shutdown is detached and finishes on its
    // own.
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
  blocking_.stop();
  blocking_.join();
}

}  // namespace lumenark::shell
