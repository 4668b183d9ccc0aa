// Waiting on a connection's strand for something another thread does: a wait that fire() ends
// early.
#pragma once

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "cast/waiter.h"

namespace lumenark::cast {

// A wait on one connection's strand that fire() (from any thread) ends early, at most once.
class StrandWaiter final : public Waiter, public std::enable_shared_from_this<StrandWaiter> {
 public:
  using Clock = std::chrono::steady_clock;
  explicit StrandWaiter(boost::asio::any_io_executor executor) : executor_(executor), timer_(executor) {}

  void fire(std::optional<std::string> answer) override;

  // Waits until fired or `limit` has passed; answers whether it was fired. REQUIRES: on the strand.
  boost::asio::awaitable<bool> wait(Clock::duration limit);

  std::optional<std::string>& answer() { return answer_; }

 private:
  boost::asio::any_io_executor executor_;
  boost::asio::steady_timer timer_;
  bool fired_ = false;  // touched on the strand only
  std::optional<std::string> answer_;
};

}  // namespace lumenark::cast
