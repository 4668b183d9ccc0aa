#include "trovex/core/thread_pool.h"

#include <pthread.h>

#include <system_error>

namespace trovex {
namespace {

thread_local const ThreadPool* current_pool = nullptr;

constexpr size_t kMaxThreadNameBytes = 15;  // the kernel's limit, without the terminating zero

}  // namespace

Result<std::shared_ptr<ThreadPool>> ThreadPool::create(size_t num_threads, const std::string& name_prefix) {
  std::shared_ptr<ThreadPool> pool(new ThreadPool());
  try {
    for (size_t i = 0; i < num_threads; ++i) {
      std::string name = name_prefix + std::to_string(i);
      pool->threads_.emplace_back([raw = pool.get(), i, name = std::move(name)] { raw->worker_loop(i, name); });
    }
  } catch (const std::system_error& error) {
    return EngineError::system_error(error.what());  // the destructor stops the threads made so far
  }
  return pool;
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& thread : threads_) {
    // A worker may hold the last handle itself; it cannot wait for its own end.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

bool ThreadPool::current_thread_is_worker() const { return current_pool == this; }

void ThreadPool::worker_loop(size_t, std::string name) {
  current_pool = this;
  if (name.size() > kMaxThreadNameBytes) name.resize(kMaxThreadNameBytes);
  pthread_setname_np(pthread_self(), name.c_str());
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

void ThreadPool::run_scope(std::vector<std::function<void()>> tasks) {
  size_t pending = tasks.size();          // guarded by mutex_
  std::exception_ptr first_failure;       // guarded by mutex_
  {
    std::lock_guard lock(mutex_);
    for (auto& task : tasks) {
      queue_.push_back([this, &pending, &first_failure, task = std::move(task)] {
        std::exception_ptr failure;
        try {
          task();
        } catch (...) {
          failure = std::current_exception();
        }
        {
          std::lock_guard done_lock(mutex_);
          if (failure && !first_failure) first_failure = failure;
          --pending;
        }
        changed_.notify_all();
      });
    }
  }
  changed_.notify_all();

  std::unique_lock lock(mutex_);
  if (current_thread_is_worker()) {
    // Help with the queue instead of blocking a worker the batch may need.
    while (pending > 0) {
      if (!queue_.empty()) {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        lock.lock();
      } else {
        changed_.wait(lock);
      }
    }
  } else {
    changed_.wait(lock, [&] { return pending == 0; });
  }
  if (first_failure) {
    auto failure = first_failure;
    lock.unlock();
    std::rethrow_exception(failure);
  }
}

}  // namespace trovex
