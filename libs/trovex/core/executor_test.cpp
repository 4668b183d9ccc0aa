/*
 * Pins down how map() orders results, picks an error and handles exceptions, both on the calling
 * thread and on a pool. Where the outcome depends on timing, the tasks block, spin or sleep to
 * force the interleaving under test. Lambdas capture test locals by reference, which works because
 * map() returns or throws only after its batch has ended.
 */
#include "trovex/core/executor.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

namespace trovex {
namespace {

Executor pool(size_t threads, const std::string& prefix = "trovex-test-") {
  auto executor = Executor::multi_thread(threads, prefix);
  EXPECT_TRUE(executor.ok());
  return std::move(executor).value();
}

std::vector<int> numbers(int n) {
  std::vector<int> items;
  for (int i = 0; i < n; ++i) items.push_back(i);
  return items;
}

TEST(Executor, EmptyListGivesEmptyResults) {
  for (const Executor& executor : {Executor::single_thread(), pool(2)}) {
    auto result = executor.map([](int v) -> Result<int> { return v; }, std::vector<int>{});
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->empty());
  }
}

TEST(Executor, SingleThreadStopsAtTheFirstErrorInInputOrder) {
  int calls = 0;
  auto result = Executor::single_thread().map(
      [&](int v) -> Result<int> {
        ++calls;
        if (v >= 2) return EngineError::internal_error("item " + std::to_string(v));
        return v;
      },
      numbers(5));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "item 2");
  // Items 0 and 1 succeed and item 2 fails, so 3 and 4 are never started.
  EXPECT_EQ(calls, 3);
}

TEST(Executor, PoolKeepsInputOrderWhenLaterItemsFinishFirst) {
  auto result = pool(4).map(
      [](int v) -> Result<std::string> {
        // Earlier items sleep longer, 40 ms for item 0 down to 5 ms for item 7, so among the first
        // four started together item 3 tends to finish first.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (8 - v)));
        return std::to_string(v);
      },
      numbers(8));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
}

TEST(Executor, PoolAnswersTheErrorThatArrivesFirst) {
  // Two workers: item 0 holds one while item 1 fails on the other. Item 2 can only start once that
  // worker has handed item 1's result over, so item 0's later error surely arrives second.
  std::promise<void> third_started;
  auto third = third_started.get_future().share();
  auto result = pool(2).map(
      [&](int v) -> Result<int> {
        if (v == 0) {
          // Holds this worker until item 2 runs, which takes the second worker; with a single
          // worker this wait would never end.
          third.wait();
          return EngineError::internal_error("first item");
        }
        if (v == 2) {
          // Only item 2 reaches this, which matters because a promise accepts a value just once.
          third_started.set_value();
          return v;
        }
        return EngineError::internal_error("second item");
      },
      numbers(3));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "second item");
}

TEST(Executor, TaskExceptionIsRethrownAfterTheBatchEnds) {
  std::atomic<int> finished{0};
  const Executor executor = pool(3);
  EXPECT_THROW(
      {
        (void)executor.map(
            [&](int v) -> Result<int> {
              if (v == 0) throw std::runtime_error("task failed");
              // The delay keeps other items unfinished when item 0 throws, so rethrowing too early
              // would show up as a count below 5.
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
              ++finished;
              return v;
            },
            numbers(6));
      },
      std::runtime_error);
  // Five of the six items complete; the one that threw never reaches the increment.
  EXPECT_EQ(finished.load(), 5);
}

TEST(Executor, WorkerThreadsCarryThePrefixAndIndex) {
  std::mutex mutex;
  std::set<std::string> names;
  std::atomic<int> started{0};
  auto result = pool(2, "trovex-warm-").map(
      [&](int v) -> Result<int> {
        // Both items must be running at once, so each thread takes one.
        ++started;
        while (started.load() < 2) std::this_thread::yield();
        // Linux limits thread names to 16 bytes with the terminating zero, and "trovex-warm-0"
        // needs 14.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(mutex);
        names.insert(name);
        return v;
      },
      numbers(2));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(names, (std::set<std::string>{"trovex-warm-0", "trovex-warm-1"}));
}

TEST(Executor, NestedMapOnTheSamePoolRunsInline) {
  // With one worker, an inner batch that waited for a free thread would hang, since the outer task
  // occupies the only one.
  const Executor executor = pool(1);
  auto result = executor.map(
      [&](int outer) -> Result<int> {
        auto inner = executor.map([&](int v) -> Result<int> { return outer * 10 + v; }, numbers(3));
        if (!inner.ok()) return std::move(inner).error();
        return (*inner)[0] + (*inner)[1] + (*inner)[2];
      },
      numbers(3));
  ASSERT_TRUE(result.ok());
  // For outer item 1 the inner values are 10, 11 and 12, which sum to 33.
  EXPECT_EQ(*result, (std::vector<int>{3, 33, 63}));
}

TEST(Executor, MovesOnlyItemsAndValues) {
  // unique_ptr cannot be copied, so this compiles only while items and values are moved the whole
  // way through map().
  std::vector<std::unique_ptr<int>> items;
  for (int i = 0; i < 4; ++i) items.push_back(std::make_unique<int>(i));
  auto result = pool(2).map(
      [](std::unique_ptr<int> item) -> Result<std::unique_ptr<int>> {
        *item *= 2;
        return item;
      },
      std::move(items));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*(*result)[3], 6);
}

}  // namespace
}  // namespace trovex
