#include "cast/pin_attempts.h"

#include <gtest/gtest.h>

namespace lumenark::cast {
namespace {

using std::chrono::seconds;
using Clock = PinAttempts::Clock;

TEST(PinAttempts, DelaysDoubleAfterFiveMissesUpToThirtyUnits) {
  PinAttempts attempts;
  Clock::time_point now{};
  std::vector<long> delays;
  for (int i = 0; i < 12; ++i) {
    Clock::time_point ready = attempts.admit("10.0.0.2", now);
    delays.push_back(std::chrono::duration_cast<seconds>(ready - now).count());
    attempts.record("10.0.0.2", false);
    now = ready;  // the next try comes once this one was answered
  }
  EXPECT_EQ(delays, (std::vector<long>{0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 30, 30}));

  // Another peer is not affected; a right PIN forgets the peer.
  EXPECT_EQ(attempts.admit("10.0.0.3", now), now);
  attempts.record("10.0.0.3", true);
  EXPECT_GT(attempts.admit("10.0.0.2", now), now);
  attempts.record("10.0.0.2", true);
  EXPECT_EQ(attempts.admit("10.0.0.2", now), now);
}

TEST(PinAttempts, ParallelChecksQueueBehindEachOther) {
  PinAttempts attempts;
  Clock::time_point now{};
  for (int i = 0; i < 5; ++i) (void)attempts.admit("p", now);
  // Three checks arrive together: they are answered one after another, not all after one unit.
  Clock::time_point a = attempts.admit("p", now);
  Clock::time_point b = attempts.admit("p", now);
  Clock::time_point c = attempts.admit("p", now);
  EXPECT_EQ(a - now, seconds(1));
  EXPECT_EQ(b - now, seconds(1 + 2));
  EXPECT_EQ(c - now, seconds(1 + 2 + 4));
}

TEST(PinAttempts, KeepsABoundedTableDroppingTheLeastRecentPeer) {
  PinAttempts attempts(seconds(1), 3);
  Clock::time_point now{};
  for (int i = 0; i < 6; ++i) (void)attempts.admit("a", now);
  (void)attempts.admit("b", now);
  (void)attempts.admit("a", now);  // a is now the most recent
  (void)attempts.admit("c", now);
  (void)attempts.admit("d", now);  // drops b
  EXPECT_EQ(attempts.peer_count(), 3u);
  EXPECT_GT(attempts.admit("a", now), now);  // a kept its count
}

}  // namespace
}  // namespace lumenark::cast
