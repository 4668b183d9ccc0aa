// The PIN check's watch for a client that leaves, with the wakes of the socket's readiness wait
// delivered by the test: a wake with nothing to read, and an end of stream that came before the
// watch was armed (whose edge the reactor never announces again). A real connection on loopback
// says what the socket shows at each wake.
#include "cast/pin_gate.h"

#include <utility>  // before Asio

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace lumenark::cast {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A PIN gate on the server end of a loopback connection whose peer has five misses behind it, so
// that its next check waits out ten minutes of back-off.
class PinGateWatch : public ::testing::Test {
 protected:
  PinGateWatch() : client_(io_), server_(io_) {
    tcp::acceptor acceptor(io_, {asio::ip::make_address("127.0.0.1"), 0});
    client_.connect(acceptor.local_endpoint());
    acceptor.accept(server_);
    CastSettings s;
    s.pin_backoff_unit = 10min;
    s.limits.pin_wait_limit = 15min;
    shared_ = std::make_shared<CastShared>(std::make_shared<const CastSettings>(s));
    shared_->pin = "2468";
    for (int i = 0; i < 5; ++i) {
      PinAttempts::Admission admission = shared_->pin_attempts.admit("peer", std::chrono::steady_clock::now());
      EXPECT_TRUE(admission.admitted);
      shared_->pin_attempts.record("peer", false, admission);
    }
    stream_.emplace(std::move(server_));
    gate_.emplace(io_.get_executor(), *shared_, "peer", *stream_);
    gate_->set_readable_wait({[this](std::function<void(boost::system::error_code)> woke) {
                                EXPECT_FALSE(armed_) << "two waits armed at once";
                                armed_ = std::move(woke);
                              },
                              [this] {
                                if (auto woke = std::exchange(armed_, nullptr)) {
                                  asio::post(io_, [woke] { woke(asio::error::operation_aborted); });
                                }
                              }});
  }

  void start_check() {
    asio::co_spawn(io_, gate_->check(&pin_, true), [this](std::exception_ptr, PinOutcome outcome) {
      outcome_ = outcome;
    });
    io_.poll();
  }
  // Runs the loop until the check is answered or 20 s have passed.
  bool answered() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!outcome_ && std::chrono::steady_clock::now() < deadline) io_.run_one_for(100ms);
    return outcome_.has_value();
  }
  void wake() {
    ASSERT_TRUE(armed_) << "no watch armed";
    std::exchange(armed_, nullptr)({});
    io_.poll();
  }

  asio::io_context io_;
  tcp::socket client_;
  tcp::socket server_;
  std::shared_ptr<CastShared> shared_;
  std::optional<boost::beast::tcp_stream> stream_;
  std::optional<PinGate> gate_;
  std::function<void(boost::system::error_code)> armed_;
  Json pin_ = "2468";
  std::optional<PinOutcome> outcome_;
};

TEST_F(PinGateWatch, GoesOnAfterAWakeWithNothingToReadAndEndsWhenTheClientLeaves) {
  start_check();
  ASSERT_TRUE(armed_);
  wake();  // the client is still there and sent nothing
  EXPECT_FALSE(outcome_);
  ASSERT_TRUE(armed_) << "the watch ended after a wake with nothing to read";
  client_.close();
  wake();
  ASSERT_TRUE(answered());
  EXPECT_EQ(*outcome_, PinOutcome::kWrong);
  EXPECT_TRUE(gate_->client_left());
  EXPECT_EQ(shared_->pin_attempts.misses("peer"), 5u) << "a right PIN never answered kept its miss";
}

TEST_F(PinGateWatch, SeesAClientThatLeftBeforeTheWatchWasArmed) {
  client_.close();
  start_check();  // no wake is ever delivered, as for an edge the reactor took before the watch
  ASSERT_TRUE(answered()) << "the check waits out its back-off for a client that is gone";
  EXPECT_EQ(*outcome_, PinOutcome::kWrong);
  EXPECT_TRUE(gate_->client_left());
}

// Bytes of a next request are no leaving: the check waits on, and ends when the server stops; a
// wrong PIN cut short keeps its miss.
TEST_F(PinGateWatch, BytesOfANextRequestKeepTheCheckWaiting) {
  pin_ = "1";
  start_check();
  asio::write(client_, asio::buffer(std::string_view("GET /")));
  wake();
  EXPECT_FALSE(outcome_);
  gate_->stop();
  ASSERT_TRUE(answered());
  EXPECT_EQ(*outcome_, PinOutcome::kWrong);
  EXPECT_FALSE(gate_->client_left());
  EXPECT_EQ(shared_->pin_attempts.misses("peer"), 6u);
}

// After the upgrade has taken the stream away nothing watches it, even when a check asks to.
TEST_F(PinGateWatch, AForgottenStreamIsNeverWatched) {
  gate_->forget_stream();
  stream_.reset();
  start_check();
  EXPECT_FALSE(armed_);
  gate_->stop();
  ASSERT_TRUE(answered());
  EXPECT_EQ(*outcome_, PinOutcome::kWrong);
}

}  // namespace
}  // namespace lumenark::cast
