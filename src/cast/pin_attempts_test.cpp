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
    PinAttempts::Admission admission = attempts.admit("10.0.0.2", now);
    Clock::time_point ready = admission.ready;
    delays.push_back(std::chrono::duration_cast<seconds>(ready - now).count());
    attempts.record("10.0.0.2", false, admission);
    now = ready;  // the next try comes once this one was answered
  }
  EXPECT_EQ(delays, (std::vector<long>{0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 30, 30}));

  // Another peer is not affected; a right PIN forgets the peer.
  PinAttempts::Admission other = attempts.admit("10.0.0.3", now);
  EXPECT_EQ(other.ready, now);
  attempts.record("10.0.0.3", true, other);
  PinAttempts::Admission again = attempts.admit("10.0.0.2", now);
  EXPECT_GT(again.ready, now);
  attempts.record("10.0.0.2", true, again);
  EXPECT_EQ(attempts.admit("10.0.0.2", now).ready, now);
}

TEST(PinAttempts, ParallelChecksQueueBehindEachOther) {
  PinAttempts attempts;
  Clock::time_point now{};
  for (int i = 0; i < 5; ++i) (void)attempts.admit("p", now).ready;
  // Three checks arrive together: they are answered one after another, not all after one unit.
  Clock::time_point a = attempts.admit("p", now).ready;
  Clock::time_point b = attempts.admit("p", now).ready;
  Clock::time_point c = attempts.admit("p", now).ready;
  EXPECT_EQ(a - now, seconds(1));
  EXPECT_EQ(b - now, seconds(1 + 2));
  EXPECT_EQ(c - now, seconds(1 + 2 + 4));
}

TEST(PinAttempts, KeepsABoundedTableDroppingTheLeastRecentPeer) {
  PinAttempts attempts(seconds(1), 3);
  Clock::time_point now{};
  for (int i = 0; i < 6; ++i) (void)attempts.admit("a", now).ready;
  (void)attempts.admit("b", now).ready;
  (void)attempts.admit("a", now).ready;  // a is now the most recent
  (void)attempts.admit("c", now).ready;
  (void)attempts.admit("d", now).ready;  // drops b
  EXPECT_EQ(attempts.peer_count(), 3u);
  EXPECT_GT(attempts.admit("a", now).ready, now);  // a kept its count
}

TEST(PinAttempts, ChecksThatWouldWaitTooLongAreRefusedWithoutReserving) {
  PinAttempts attempts;
  Clock::time_point now{};
  for (int i = 0; i < 9; ++i) (void)attempts.admit("p", now);  // reserved up to 1+2+4+8 = 15 s
  PinAttempts::Admission refused = attempts.admit("p", now, seconds(20));
  EXPECT_FALSE(refused.admitted);
  EXPECT_EQ(attempts.misses("p"), 9u);
  PinAttempts::Admission later = attempts.admit("p", now + seconds(15), seconds(20));
  EXPECT_TRUE(later.admitted);
  EXPECT_EQ(later.ready - now, seconds(15 + 16));
}

// Every check below comes from a fresh address, as a scan that rotates source addresses does.
TEST(PinAttempts, SharedBudgetLimitsAllPeersOnceTwentyWereWrong) {
  int spent_notices = 0;
  PinAttempts attempts(seconds(1), 1024, PinBudget{std::chrono::hours(1), 20, 60}, [&] { ++spent_notices; });
  Clock::time_point now{};
  int peer = 0;
  auto next_peer = [&] {
    ++peer;
    return "10." + std::to_string(peer / 65536 % 256) + "." + std::to_string(peer / 256 % 256) + "." +
           std::to_string(peer % 256);
  };
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(attempts.admit(next_peer(), now).ready, now);
  }
  EXPECT_EQ(spent_notices, 0);
  // From now on one check a minute, for right and wrong PINs alike, queued in arrival order.
  EXPECT_EQ(attempts.admit(next_peer(), now).ready - now, std::chrono::minutes(1));
  EXPECT_EQ(spent_notices, 1);
  const std::string right_peer = next_peer();
  PinAttempts::Admission right = attempts.admit(right_peer, now);
  EXPECT_EQ(right.ready - now, std::chrono::minutes(2));
  attempts.record(right_peer, true, right);
  EXPECT_FALSE(attempts.admit(next_peer(), now, seconds(30)).admitted);

  // A day of checks at the fastest pace the budget allows.
  int admitted = 0;
  Clock::time_point at = now;
  while (at < now + std::chrono::hours(24)) {
    PinAttempts::Admission a = attempts.admit(next_peer(), at, seconds(30));
    if (a.admitted) {
      ++admitted;
      at = a.ready;
    } else {
      at += seconds(1);
    }
  }
  EXPECT_LE(admitted, 24 * 60 + 1);
  EXPECT_EQ(spent_notices, 1);  // one line for the whole run of the scan

  // An hour without any check brings the budget back, and the next exhaustion is told again.
  at += std::chrono::hours(1);
  EXPECT_EQ(attempts.admit(next_peer(), at).ready, at);
  for (int i = 0; i < 19; ++i) (void)attempts.admit(next_peer(), at);
  EXPECT_GT(attempts.admit(next_peer(), at).ready, at);
  EXPECT_EQ(spent_notices, 2);
}

// The operator's phone gave the right PIN before a scan spent the budget: it skips the tokens for
// 12 hours after its last right PIN, but keeps its own back-off; a new phone waits for a token.
TEST(PinAttempts, AnAddressThatGaveTheRightPinSkipsTheSharedBudget) {
  PinAttempts attempts(seconds(1), 1024, PinBudget{std::chrono::hours(1), 20, 60});
  Clock::time_point now{};
  attempts.record("phone", true, attempts.admit("phone", now), now);
  for (int i = 0; i < 30; ++i) (void)attempts.admit("scan-" + std::to_string(i), now, seconds(30));
  EXPECT_GT(attempts.admit("new-phone", now).ready, now);

  now += std::chrono::hours(11);
  for (int i = 0; i < 20; ++i) (void)attempts.admit("scan-b" + std::to_string(i), now, seconds(30));
  PinAttempts::Admission phone = attempts.admit("phone", now);
  EXPECT_EQ(phone.ready, now);
  attempts.record("phone", true, phone, now);  // the 12 hours count from here
  for (int i = 0; i < 5; ++i) (void)attempts.admit("phone", now);  // wrong, wrong, ...
  EXPECT_EQ(attempts.admit("phone", now).ready - now, seconds(1));

  // Twelve hours after its last right PIN it is a stranger again.
  now += std::chrono::hours(12);
  for (int i = 0; i < 20; ++i) (void)attempts.admit("scan-c" + std::to_string(i), now, seconds(30));
  EXPECT_FALSE(attempts.admit("phone", now, seconds(30)).admitted);
}

// A right PIN takes back the miss its own check added, not a later one of another address; a check
// that held the right PIN but was cut short takes its provisional miss back, a wrong one keeps it.
TEST(PinAttempts, EachCheckTakesBackOnlyItsOwnMiss) {
  const auto minutes = [](int n) { return std::chrono::minutes(n); };
  {
    PinAttempts attempts(seconds(1), 1024, PinBudget{std::chrono::hours(1), 2, 60});
    const Clock::time_point t0{};
    PinAttempts::Admission phone = attempts.admit("phone", t0);
    (void)attempts.admit("scan-1", t0 + minutes(30));
    attempts.record("phone", true, phone);
    // At 70 minutes the phone's miss would have left the window anyway; the scan's has not.
    (void)attempts.admit("scan-2", t0 + minutes(70));
    EXPECT_GT(attempts.admit("scan-3", t0 + minutes(70)).ready, t0 + minutes(70)) << "the scan's miss was taken back";
  }
  {
    PinAttempts attempts(seconds(1), 1024, PinBudget{std::chrono::hours(1), 6, 60});
    const Clock::time_point now{};
    for (int i = 0; i < 5; ++i) attempts.record("p", false, attempts.admit("p", now));
    PinAttempts::Admission cut_short = attempts.admit("p", now);
    EXPECT_EQ(attempts.misses("p"), 6u);
    attempts.withdraw("p", cut_short);
    EXPECT_EQ(attempts.misses("p"), 5u);
    EXPECT_EQ(attempts.admit("stranger-1", now).ready, now) << "the shared budget kept the withdrawn miss";
    EXPECT_GT(attempts.admit("stranger-2", now).ready, now);
  }
}

// A right-PIN check cut short gives back the wait it reserved, its peer's back-off and the shared
// budget's token, so the next check waits as if it had never come; a wait reserved behind it stays.
TEST(PinAttempts, AWithdrawnCheckGivesBackTheWaitItReserved) {
  {
    PinAttempts attempts(seconds(1), 1024, PinBudget{std::chrono::hours(1), 1000, 60});
    const Clock::time_point now{};
    for (int i = 0; i < 5; ++i) attempts.record("p", false, attempts.admit("p", now));
    PinAttempts::Admission cut_short = attempts.admit("p", now);
    ASSERT_EQ(cut_short.ready, now + seconds(1));
    attempts.withdraw("p", cut_short);
    PinAttempts::Admission next = attempts.admit("p", now);
    EXPECT_EQ(next.ready, now + seconds(1)) << "the withdrawn check's back-off was kept";
    PinAttempts::Admission behind = attempts.admit("p", now);  // reserved after `next`
    attempts.withdraw("p", next);
    EXPECT_EQ(attempts.admit("p", now).ready, behind.ready + seconds(2)) << "a later wait was given away";
  }
  {
    PinAttempts attempts(seconds(1), 1024, PinBudget{std::chrono::hours(1), 2, 60});
    const Clock::time_point now{};
    (void)attempts.admit("scan-1", now);
    (void)attempts.admit("scan-2", now);
    PinAttempts::Admission cut_short = attempts.admit("phone", now);
    ASSERT_EQ(cut_short.ready, now + seconds(60));
    attempts.withdraw("phone", cut_short);
    EXPECT_EQ(attempts.admit("phone", now).ready, now + seconds(60)) << "the withdrawn check's token was kept";
  }
}

}  // namespace
}  // namespace lumenark::cast
