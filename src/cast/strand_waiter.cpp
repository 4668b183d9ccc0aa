/*
 * Puts a coroutine to sleep on a timer that fire() cuts short; flag, answer and cancel all run in
 * a task posted to the executor, so the waiting side needs no lock.
 */
#include "cast/strand_waiter.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

namespace lumenark::cast {

namespace asio = boost::asio;

void StrandWaiter::fire(std::optional<std::string> answer) {
  asio::post(executor_, [self = shared_from_this(), answer = std::move(answer)]() mutable {
    if (self->fired_) return;
    self->fired_ = true;
    self->answer_ = std::move(answer);
    self->timer_.cancel();
  });
}

asio::awaitable<bool> StrandWaiter::wait(Clock::duration limit) {
  if (!fired_) {
    boost::beast::error_code ec;
    // Never past the clock's end: an unlimited wait is a wait until fired.
    if (limit > Clock::time_point::max() - Clock::now()) {
      timer_.expires_at(Clock::time_point::max());
    } else {
      timer_.expires_after(limit);
    }
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // Tells the outcome by the flag, not the timer's error, so a fire handled just before this
  // resumes counts even if the limit ran out.
  co_return fired_;
}

}  // namespace lumenark::cast
