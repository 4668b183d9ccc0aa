#include "cast/unsent_bytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lumenark::cast {
namespace {

// Answers of every size count: once the budget is full even a small one is refused, a shared
// buffer counts once, and the heap is to be trimmed once after a burst has all been sent.
TEST(UnsentBytes, EveryAnswerCountsAndABurstEndsInOneTrim) {
  UnsentBytes unsent;
  std::vector<UnsentBytes::Hold> holds;
  for (int i = 0; i < 15; ++i) {
    holds.push_back(unsent.hold_copy(65000, 1000000));
    ASSERT_TRUE(holds.back()) << i;
  }
  EXPECT_FALSE(unsent.hold_copy(65000, 1000000)) << "a small answer passed the budget";
  EXPECT_TRUE(unsent.hold_copy(25000, 1000000));  // what is left still fits
  auto item = std::make_shared<const std::string>(20000, 'x');
  UnsentBytes::Hold first = unsent.hold_shared(item, 1000000);
  UnsentBytes::Hold second = unsent.hold_shared(item, 1000000);
  EXPECT_TRUE(first && second);
  EXPECT_EQ(unsent.held(), 15u * 65000 + 20000);

  EXPECT_FALSE(unsent.trim_due(500000)) << "answers are still being sent";
  holds.clear();
  first = UnsentBytes::Hold();
  EXPECT_FALSE(unsent.trim_due(500000));
  second = UnsentBytes::Hold();
  EXPECT_TRUE(unsent.trim_due(500000));
  EXPECT_FALSE(unsent.trim_due(500000)) << "once a burst";
  UnsentBytes::Hold small = unsent.hold_copy(100, 1000000);
  small = UnsentBytes::Hold();
  EXPECT_FALSE(unsent.trim_due(500000)) << "no burst, no trim";
}

}  // namespace
}  // namespace lumenark::cast
