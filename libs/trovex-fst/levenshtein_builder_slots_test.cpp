/*
 * Counts how often a factory runs, to show that a slot is filled once under contention and that
 * later lookups reuse it. The counting factory is passed to a local slot set, and each test resets
 * the shared counter before its first lookup.
 */
#include "trovex-fst/levenshtein_builder_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

namespace trovex::fst {
namespace {

std::atomic<int> builders_made{0};

LevenshteinAutomatonBuilder counting_builder(uint8_t distance, bool transposition) {
  ++builders_made;
  // Slow enough that racing threads really overlap inside the slot's initialisation.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return levenshtein_builder_new(distance, transposition);
}

TEST(LevenshteinBuilderSlots, EightThreadsBindingOnePairMakeOneBuilder) {
  builders_made = 0;
  LevenshteinBuilderSlots slots(counting_builder);
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  // Each thread writes only its own element, and the elements are read after the joins, so the
  // vector needs no lock.
  std::vector<const LevenshteinAutomatonBuilder*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Holds each thread until all eight have arrived, so the lookups start together.
      start.arrive_and_wait();
      seen[i] = &slots.get(1, true);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(builders_made, 1);
  for (const LevenshteinAutomatonBuilder* b : seen) EXPECT_EQ(b, seen.front());
  EXPECT_EQ(seen.front()->max_distance(), 1);
  EXPECT_TRUE(seen.front()->transposition_cost_one());
}

TEST(LevenshteinBuilderSlots, EachPairHasItsOwnSlotReusedLater) {
  builders_made = 0;
  LevenshteinBuilderSlots slots(counting_builder);
  for (int round = 0; round < 2; ++round) {
    for (uint8_t distance = 0; distance <= kMaxLevenshteinDistance; ++distance) {
      for (bool transposition : {false, true}) {
        const LevenshteinAutomatonBuilder& b = slots.get(distance, transposition);
        EXPECT_EQ(b.max_distance(), distance);
        EXPECT_EQ(b.transposition_cost_one(), transposition);
      }
    }
  }
  // Twelve lookups over two rounds, but 3 distances times 2 flags make 6 builders.
  EXPECT_EQ(builders_made, 6);
  EXPECT_EQ(&process_levenshtein_builders(), &process_levenshtein_builders());
}

}  // namespace
}  // namespace trovex::fst
