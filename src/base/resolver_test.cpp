/*
 * Checks how waits in resolve_host end and how look-ups are shared, using a HeldResolver that
 * keeps its names unanswered until released. The count from asked() tells whether callers joined
 * one look-up or started several.
 */
#include "base/resolver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <future>

#include "base/testing/held_resolver.h"

namespace lumenark {
namespace {

using Clock = ResolverClock;
using namespace std::chrono_literals;
using testing::HeldResolver;

TEST(Resolver, AWaitEndsAtItsDeadlineOrItsStopWhileTheNameServerIsSilent) {
  HeldResolver server;
  const Clock::time_point start = Clock::now();
  // Gives up the wait only; the look-up stays held, so the next call for the same name joins it.
  auto late = resolve_host("slow.held.test", 1935, SOCK_STREAM, start + 300ms);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.message(), kLookupTookTooLong);
  EXPECT_GE(Clock::now() - start, 300ms);

  std::atomic<bool> stop{false};
  auto stopped = std::async(std::launch::async, [&] {
    // The deadline lies well past the 20 s allowed below, so only the stop can end this wait in
    // time.
    return resolve_host("slow.held.test", 1935, SOCK_STREAM, Clock::now() + 60s, [&] { return stop.load(); });
  });
  std::this_thread::sleep_for(100ms);
  stop = true;
  ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready) << "a stop did not end the wait";
  EXPECT_EQ(stopped.get().message(), kLookupStopped);
  // Both waits joined the one look-up still running for that name.
  EXPECT_EQ(server.asked(), 1);
}

TEST(Resolver, OverlappingLookUpsShareOneAnswerAndLiteralsNeedNoNameServer) {
  HeldResolver server;
  auto a = std::async(std::launch::async, [] { return resolve_host("cam.held.test", 52381, SOCK_DGRAM, Clock::now() + 60s); });
  auto b = std::async(std::launch::async, [] { return resolve_host("cam.held.test", 52381, SOCK_DGRAM, Clock::now() + 60s); });
  // Gives both calls time to join before the release; one arriving after the answer would ask
  // again.
  std::this_thread::sleep_for(100ms);
  server.release();
  for (auto* f : {&a, &b}) {
    ASSERT_EQ(f->wait_for(20s), std::future_status::ready);
    auto got = f->get();
    ASSERT_TRUE(got.ok()) << got.message();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&got->at(0).address)->sin_port), 52381);
  }
  EXPECT_EQ(server.asked(), 1);

  // Only the wait for a look-up thread checks the deadline, and a literal returns before that.
  auto literal = resolve_host("::1", 80, SOCK_STREAM, Clock::now());  // a deadline already passed
  ASSERT_TRUE(literal.ok()) << literal.message();
  EXPECT_EQ(literal->at(0).family, AF_INET6);
  EXPECT_EQ(server.asked(), 1);
}

}  // namespace
}  // namespace lumenark
