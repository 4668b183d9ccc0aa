// The asynchronous run time: a worker pool for command tasks and network I/O (one Boost.Asio
// io_context), and a separate pool for blocking work, so a task that blocks for seconds starves
// neither the cast server nor other commands. Owned by the App; every method may be called from any
// thread. Destruction stops both pools and joins their threads.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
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

  // Runs `work` on the blocking pool, then `done` with its result (Result<R>, R what `work` returns),
  // exactly once. A failure becomes an error text: the text of the exception `work` threw, or
  // "blocking task failed" for a throw that is not a std::exception. `done` runs on the pool thread
  // that ran `work`, after `work` and what it captured are destroyed; it must not block, and hands
  // its result to the thread or strand that wants it. Work the pool drops at shutdown never runs:
  // `done` then gets "blocking pool stopped", on the thread that destroys the runtime. An exception
  // escaping `done` is logged and swallowed.
  template <typename F, typename C>
  void spawn_blocking(F work, C done) {
    boost::asio::post(blocking_, [task = std::make_unique<BlockingTask<F, C>>(std::move(work), std::move(done))] {
      task->run();
    });
  }

  // The io_context the workers run: for sockets and timers (the cast server).
  boost::asio::io_context& io() { return io_; }

  // Stops the pools (pending work is dropped) and joins their threads. Idempotent; the first call
  // does the work. Called from a worker, that worker is let go instead of joined.
  void shutdown();

 private:
  // One spawn_blocking call: runs the work, then the completion; a task dropped unrun completes
  // with an error when destroyed, so the completion always runs once.
  template <typename F, typename C>
  class BlockingTask {
   public:
    using R = std::invoke_result_t<F&>;
    BlockingTask(F work, C done) : work_(std::move(work)), done_(std::move(done)) {}
    ~BlockingTask() {
      if (done_) finish(fail("blocking pool stopped"));
    }
    BlockingTask(const BlockingTask&) = delete;
    BlockingTask& operator=(const BlockingTask&) = delete;

    void run() {
      Result<R> result = run_work();
      work_.reset();
      finish(std::move(result));
    }

   private:
    Result<R> run_work() {
      try {
        if constexpr (std::is_void_v<R>) {
          (*work_)();
          return Result<R>();
        } else {
          return Result<R>((*work_)());
        }
      } catch (const std::exception& e) {
        return fail(e.what());
      } catch (...) {
        return fail("blocking task failed");
      }
    }

    void finish(Result<R> result) {
      C done = std::move(*done_);
      done_.reset();
      try {
        done(std::move(result));
      } catch (const std::exception& e) {
        log_completion_failure(e.what());
      } catch (...) {
        log_completion_failure("unknown exception");
      }
    }

    std::optional<F> work_;
    std::optional<C> done_;
  };

  static void log_completion_failure(const char* what);

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_guard_;
  std::vector<std::thread> workers_;
  boost::asio::thread_pool blocking_;
  std::atomic<bool> stopped_{false};
};

}  // namespace lumenark::shell
