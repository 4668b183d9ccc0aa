/*
 * Runs one channel with a receiver that takes each message at once and another that falls behind,
 * to show what the bounded history costs the late one. Messages carry their number as text, so the
 * text received tells which were lost. A second test checks that destroying a receiver ends its
 * subscription.
 */
#include "cast/cast_channel.h"

#include <gtest/gtest.h>

namespace lumenark::cast {
namespace {

CastMessage message(int n) { return CastMessage{0, std::make_shared<const std::string>(std::to_string(n))}; }

TEST(CastChannel, SlowReceiverSkipsToTheOldestMessageStillHeld) {
  auto channel = CastChannel::make(64);
  channel->send(message(-1));  // before anybody listens: nobody gets it
  int wakes = 0;
  auto slow = channel->subscribe([&] { ++wakes; });
  auto fast = channel->subscribe({});
  CastMessage got;
  std::uint64_t skipped = 0;
  EXPECT_FALSE(slow->try_receive(got, skipped));

  for (int i = 0; i < 100; ++i) {
    channel->send(message(i));
    ASSERT_TRUE(fast->try_receive(got, skipped));
    EXPECT_EQ(*got.text, std::to_string(i));
  }
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(wakes, 100);

  // 100 sent, 64 held: the slow receiver loses 0..35 and goes on from 36.
  std::vector<std::string> seen;
  while (slow->try_receive(got, skipped)) seen.push_back(*got.text);
  // Still 36 after the 63 receives that followed the jump: a call that skips nothing leaves the
  // count as it was.
  EXPECT_EQ(skipped, 36u);
  ASSERT_EQ(seen.size(), 64u);
  EXPECT_EQ(seen.front(), "36");
  EXPECT_EQ(seen.back(), "99");
}

TEST(CastChannel, ReceiverLeavesTheChannelWhenDropped) {
  auto channel = CastChannel::make(64);
  auto receiver = channel->subscribe({});
  EXPECT_EQ(channel->receiver_count(), 1u);
  receiver.reset();
  EXPECT_EQ(channel->receiver_count(), 0u);
  channel->send(message(1));  // no receiver is not an error
}

}  // namespace
}  // namespace lumenark::cast
