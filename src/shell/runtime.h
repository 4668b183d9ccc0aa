// The asynchronous run time: a worker pool for command tasks and network I/O (one Boost.Asio
// io_context), and a separate pool for blocking work, so a task that blocks for seconds starves
// neither the cast server nor other commands. Owned by the App; every method may be called from any
// thread. Destruction stops both pools and joins their threads.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "base/result.h"

namespace lumenark::shell {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 8, std::size_t blocking_workers = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker. Exceptions escaping it are logged and swallowed.
  void spawn(std::function<void()> task);

  // Runs `work` on the blocking pool; the future answers its result, or the text of the exception it
  // threw as an error (a failure without a result of its own).
  template <typename F>
  auto spawn_blocking(F work) -> std::future<Result<std::invoke_result_t<F>>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<Result<R>>>();
    auto future = promise->get_future();
    boost::asio::post(blocking_, [promise, work = std::move(work)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          promise->set_value(Result<R>());
        } else {
          promise->set_value(Result<R>(work()));
        }
      } catch (const std::exception& e) {
        promise->set_value(fail(e.what()));
      } catch (...) {
        promise->set_value(fail("blocking task failed"));
      }
    });
    return future;
  }

  // The io_context the workers run: for sockets and timers (the cast server).
  boost::asio::io_context& io() { return io_; }

  // Stops the pools (pending work is dropped) and joins their threads. Idempotent; the first call
  // does the work. Called from a worker, that worker is let go instead of joined.
  void shutdown();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_guard_;
  std::vector<std::thread> workers_;
  boost::asio::thread_pool blocking_;
  std::atomic<bool> stopped_{false};
};

}  // namespace lumenark::shell
