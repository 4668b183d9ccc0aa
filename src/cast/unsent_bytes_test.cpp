#include "cast/unsent_bytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lumenark::cast {
namespace {

using Ticket = std::shared_ptr<UnsentBytes::Ticket>;

struct Line {
  UnsentBytes unsent;
  std::vector<std::string> woken;

  Ticket copy(const std::string& address, std::size_t bytes, const std::string& name) {
    return unsent.hold(UnsentBytes::Answer{address, bytes, nullptr}, [this, name] { woken.push_back(name); });
  }
  Ticket shared(const std::string& address, const std::shared_ptr<const std::string>& buffer,
                const std::string& name) {
    return unsent.hold(UnsentBytes::Answer{address, 0, buffer}, [this, name] { woken.push_back(name); });
  }
};

// Answers of every size count: once the budget is full even a small one waits, in the order they
// came, and each is woken with its place; a shared buffer counts once; the heap is to be trimmed
// once after a burst has all been sent.
TEST(UnsentBytes, EveryAnswerCountsAndWaitsInLineForRoom) {
  Line line{UnsentBytes(1000000, 1000000), {}};
  std::vector<UnsentBytes::Hold> holds;
  for (int i = 0; i < 15; ++i) {
    Ticket t = line.copy("a", 65000, "held");
    ASSERT_TRUE(t->ready()) << i;
    holds.push_back(t->take());
  }
  Ticket big = line.copy("b", 65000, "big");
  Ticket small = line.copy("c", 1000, "small");
  EXPECT_FALSE(big->ready()) << "a small answer passed the budget";
  EXPECT_FALSE(small->ready()) << "a later answer went before one waiting for room";
  auto item = std::make_shared<const std::string>(30000, 'x');
  EXPECT_FALSE(line.shared("d", item, "item")->ready());
  EXPECT_EQ(line.unsent.held(), 15u * 65000);
  EXPECT_EQ(line.unsent.waiting(), 3u);

  holds.pop_back();
  EXPECT_EQ(line.woken, (std::vector<std::string>{"big", "small"}));
  ASSERT_TRUE(big->ready() && small->ready());
  holds.push_back(big->take());
  holds.push_back(small->take());
  EXPECT_EQ(line.unsent.held(), 15u * 65000 + 1000);

  EXPECT_FALSE(line.unsent.trim_due(500000)) << "answers are still being sent";
  holds.clear();
  EXPECT_EQ(line.woken.back(), "item");
  EXPECT_EQ(line.unsent.held(), 0u) << "an answer nobody took still holds its place";
  EXPECT_TRUE(line.unsent.trim_due(500000));
  EXPECT_FALSE(line.unsent.trim_due(500000)) << "once a burst";
  // Many answers one after another are a burst too, however little each holds at a time.
  auto state = std::make_shared<const std::string>(60000, 's');
  for (int i = 0; i < 8; ++i) {
    line.shared("e" + std::to_string(i), state, "state")->take();
    EXPECT_FALSE(line.unsent.trim_due(500000)) << i;
  }
  line.copy("f", 20000, "last")->take();
  EXPECT_TRUE(line.unsent.trim_due(500000));
}

// One address holds at most its share: its next answer waits while another address's goes at
// once; a buffer one address's answers share counts once for it, and answers larger than a limit
// still go once nothing else is held.
TEST(UnsentBytes, AnAddressWaitsForItsOwnShareOnly) {
  Line line{UnsentBytes(1000000, 300000), {}};
  auto state = std::make_shared<const std::string>(200000, 's');
  Ticket first = line.shared("a", state, "a1");
  Ticket again = line.shared("a", state, "a2");
  ASSERT_TRUE(first->ready() && again->ready()) << "one buffer was counted twice for its address";
  UnsentBytes::Hold a1 = first->take();
  UnsentBytes::Hold a2 = again->take();
  Ticket over = line.copy("a", 150000, "a3");
  EXPECT_FALSE(over->ready());
  Ticket other = line.copy("b", 50000, "b1");
  EXPECT_TRUE(other->ready()) << "an address waited for another's share";
  Ticket also = line.shared("b", state, "b2");
  EXPECT_TRUE(also->ready());
  EXPECT_EQ(line.unsent.held(), 250000u) << "the state counted twice";
  EXPECT_EQ(line.unsent.held_by("b"), 250000u);

  a1 = UnsentBytes::Hold();
  EXPECT_TRUE(line.woken.empty()) << "the buffer is still being written to a";
  a2 = UnsentBytes::Hold();
  EXPECT_EQ(line.woken, std::vector<std::string>{"a3"});

  Line huge{UnsentBytes(1000, 500), {}};
  Ticket alone = huge.copy("a", 5000, "alone");
  ASSERT_TRUE(alone->ready());
  Ticket next = huge.copy("b", 10, "next");
  EXPECT_FALSE(next->ready());
  alone->take();  // taken and let go at once
  EXPECT_EQ(huge.woken, std::vector<std::string>{"next"});
}

// An answer that stops waiting (its connection timed out or stopped) leaves the line, and what
// waited behind it goes; one granted just as it gave up keeps its hold.
TEST(UnsentBytes, AWithdrawnWaitLetsTheLineMove) {
  Line line{UnsentBytes(100000, 100000), {}};
  UnsentBytes::Hold full = line.copy("a", 60000, "full")->take();
  Ticket large = line.copy("b", 50000, "large");
  Ticket small = line.copy("c", 10000, "small");
  EXPECT_FALSE(small->ready());
  EXPECT_FALSE(large->take());
  EXPECT_EQ(line.woken, std::vector<std::string>{"small"});
  EXPECT_TRUE(small->take());
  EXPECT_EQ(line.unsent.waiting(), 0u);

  Ticket late = line.copy("b", 50000, "late");
  full = UnsentBytes::Hold();
  UnsentBytes::Hold kept = late->take();
  EXPECT_TRUE(kept);
  EXPECT_EQ(line.unsent.held(), 50000u);
}

}  // namespace
}  // namespace lumenark::cast
