// The feed's slot, count, readers and status, with capture loops that need no display. These tests
// also run under ThreadSanitizer (program_feed_tsan).
#include "program/program_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "program/picture_ticker.h"
#include "program/testing/test_capture.h"
#include "shell/testing/test_backend.h"

namespace lumenark::program {
namespace {

using testing::ScopedTestCapture;
using testing::TestCaptureOptions;

// An app to hand the feed; the loops of these tests never touch it.
class FeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_ = shell::testing::TestShell::create();
    auto built = shell::Builder(shell_->backend()).build(nullptr);
    ASSERT_TRUE(built.ok()) << built.message();
    app_ = std::move(*built);
  }
  void TearDown() override {
    while (program_feed_consumers() > 0) release_program_feed();
    stop_program_feed();
    EXPECT_TRUE(wait_for_capture_threads(std::chrono::seconds(10)));
    app_.reset();
  }

  template <typename F>
  static bool eventually(F condition) {
    for (int i = 0; i < 1000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::shared_ptr<shell::testing::TestShell> shell_;
  std::unique_ptr<shell::App> app_;
};

TEST_F(FeedTest, TwoLabelsShareOneCaptureOnTheFirstLabel) {
  ScopedTestCapture capture;
  acquire_program_feed(*app_, "broadcast");
  acquire_program_feed(*app_, "projector");
  ASSERT_TRUE(eventually([] { return program_frame_size().has_value(); }));
  EXPECT_EQ(capture.captures_started(), 1u);
  EXPECT_EQ(capture.last_label(), "broadcast");
  EXPECT_EQ(program_feed_consumers(), 2u);

  // Count 2, one release: still running; the second release stops it and the thread empties the slot.
  release_program_feed();
  auto feed = current_program_feed();
  ASSERT_TRUE(feed);
  EXPECT_FALSE(feed->stop_requested());
  release_program_feed();
  EXPECT_TRUE(feed->stop_requested());
  EXPECT_TRUE(wait_for_capture_threads(std::chrono::seconds(10)));
  EXPECT_EQ(current_program_feed(), nullptr);
  EXPECT_EQ(program_status_object(), shell::Json({{"running", false}}));
  EXPECT_EQ(capture.captures_started(), 1u);
}

TEST_F(FeedTest, OldThreadDoesNotEmptyTheSlotOfANewFeed) {
  // Each capture waits for the test's word before it looks at its stop flag.
  std::mutex mu;
  std::map<const ProgramFeed*, std::shared_ptr<std::promise<void>>> gates;  // guarded by mu
  std::size_t started = 0;                                                   // guarded by mu
  auto gate_for = [&](const ProgramFeed* feed) {
    std::lock_guard lock(mu);
    auto& gate = gates[feed];
    if (!gate) gate = std::make_shared<std::promise<void>>();
    return gate;
  };
  CaptureLoop previous = set_capture_loop([&](shell::App&, const std::string&, std::shared_ptr<ProgramFeed> feed) {
    auto gate = gate_for(feed.get());
    {
      std::lock_guard lock(mu);
      ++started;
    }
    gate->get_future().wait();
    while (!feed->stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    program_feed_ended(feed);
  });
  auto started_count = [&] {
    std::lock_guard lock(mu);
    return started;
  };

  acquire_program_feed(*app_, "broadcast");
  auto first = current_program_feed();
  release_program_feed();
  acquire_program_feed(*app_, "broadcast");
  auto second = current_program_feed();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->stop_requested());
  EXPECT_FALSE(second->stop_requested());
  ASSERT_TRUE(eventually([&] { return started_count() == 2; }));

  gate_for(first.get())->set_value();
  ASSERT_TRUE(eventually([] { return capture_threads_running() == 1; }));
  EXPECT_EQ(current_program_feed(), second);
  EXPECT_EQ(program_status_object()["running"], true);

  release_program_feed();
  gate_for(second.get())->set_value();
  EXPECT_TRUE(wait_for_capture_threads(std::chrono::seconds(10)));
  EXPECT_EQ(current_program_feed(), nullptr);
  set_capture_loop(std::move(previous));
}

TEST_F(FeedTest, ReleaseAtCountZeroStaysZeroAndStopsTheFeed) {
  ScopedTestCapture capture;
  ensure_program_feed(*app_, "broadcast");  // as program_feed on: no consumer counted
  auto feed = current_program_feed();
  ASSERT_TRUE(feed);
  EXPECT_EQ(program_feed_consumers(), 0u);
  release_program_feed();
  EXPECT_EQ(program_feed_consumers(), 0u);
  EXPECT_TRUE(feed->stop_requested());
  EXPECT_TRUE(wait_for_capture_threads(std::chrono::seconds(10)));
  EXPECT_EQ(current_program_feed(), nullptr);

  // A later acquisition gets a fresh feed; its release brings the count back to 0.
  acquire_program_feed(*app_, "broadcast");
  EXPECT_NE(current_program_feed(), nullptr);
  EXPECT_EQ(program_feed_consumers(), 1u);
  release_program_feed();
  EXPECT_EQ(program_feed_consumers(), 0u);
}

TEST_F(FeedTest, ReadersCopyTheNewestPicture) {
  std::uint64_t last_seq = 0;
  std::vector<std::uint8_t> buffer(64 * 64 * 4 + 99, 7);
  EXPECT_FALSE(read_program_frame_if_new(last_seq));
  EXPECT_FALSE(copy_program_frame(buffer));
  EXPECT_FALSE(program_frame_size());
  EXPECT_EQ(program_picture_error(), "");
  EXPECT_EQ(buffer.size(), 64u * 64 * 4 + 99);

  // A loop that publishes one picture and then waits for its stop, so reads see a still slot.
  CaptureLoop previous = set_capture_loop([](shell::App&, const std::string&, std::shared_ptr<ProgramFeed> feed) {
    FrameRateMeter meter;
    publish_window_frame(*feed, meter, testing::test_picture(4, 2, 1), 4, 2);
    while (!feed->stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    program_feed_ended(feed);
  });
  acquire_program_feed(*app_, "broadcast");
  ASSERT_TRUE(eventually([] { return program_frame_size().has_value(); }));

  auto first = read_program_frame_if_new(last_seq);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->changed);
  EXPECT_EQ(last_seq, 1u);
  auto second = read_program_frame_if_new(last_seq);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->changed);
  EXPECT_EQ(second->pixels, first->pixels);
  EXPECT_EQ(first->pixels, testing::test_picture(4, 2, 1));
  EXPECT_EQ(*program_frame_size(), (FrameSize{4, 2}));

  auto size = copy_program_frame(buffer);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (FrameSize{4, 2}));
  EXPECT_EQ(buffer, first->pixels);
  EXPECT_EQ(program_capture_method(), "window");

  release_program_feed();
  EXPECT_TRUE(wait_for_capture_threads(std::chrono::seconds(10)));
  EXPECT_FALSE(read_program_frame_if_new(last_seq));
  EXPECT_EQ(last_seq, 1u);
  set_capture_loop(std::move(previous));
}

// A reader that keeps its picture while it works holds no lock: the next publish goes through, and
// the picture it holds keeps its bytes.
TEST_F(FeedTest, AHeldPictureNeitherDelaysNorSeesTheNextPublish) {
  std::promise<void> go, published;
  CaptureLoop previous = set_capture_loop([&](shell::App&, const std::string&, std::shared_ptr<ProgramFeed> feed) {
    FrameRateMeter meter;
    publish_window_frame(*feed, meter, testing::test_picture(8, 4, 1), 8, 4);
    go.get_future().wait();
    publish_window_frame(*feed, meter, testing::test_picture(8, 4, 2), 8, 4);
    published.set_value();
    while (!feed->stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    program_feed_ended(feed);
  });
  acquire_program_feed(*app_, "broadcast");
  ASSERT_TRUE(eventually([] { return program_frame_size().has_value(); }));

  std::optional<SharedProgramFrame> held = take_program_frame();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->seq, 1u);
  go.set_value();
  ASSERT_EQ(published.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(*held->pixels, testing::test_picture(8, 4, 1));
  std::optional<SharedProgramFrame> newer = take_program_frame();
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->seq, 2u);
  EXPECT_EQ(*newer->pixels, testing::test_picture(8, 4, 2));

  release_program_feed();
  EXPECT_TRUE(wait_for_capture_threads(std::chrono::seconds(10)));
  EXPECT_FALSE(take_program_frame());
  set_capture_loop(std::move(previous));
}

// A reader waiting for a picture newer than its last one gets the next publish as it comes, and at
// its deadline the picture that still stands.
TEST_F(FeedTest, AWaitForTheNextPictureEndsAtThePublishOrTheDeadline) {
  using Clock = std::chrono::steady_clock;
  EXPECT_FALSE(wait_program_frame_after(0, Clock::now() + std::chrono::seconds(10)));  // no feed: at once

  std::promise<void> go;
  CaptureLoop previous = set_capture_loop([&](shell::App&, const std::string&, std::shared_ptr<ProgramFeed> feed) {
    FrameRateMeter meter;
    publish_window_frame(*feed, meter, testing::test_picture(8, 4, 1), 8, 4);
    go.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    publish_window_frame(*feed, meter, testing::test_picture(8, 4, 2), 8, 4);
    while (!feed->stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    program_feed_ended(feed);
  });
  acquire_program_feed(*app_, "broadcast");
  ASSERT_TRUE(eventually([] { return program_frame_size().has_value(); }));

  // Already newer than the caller's: no wait.
  std::optional<SharedProgramFrame> first = wait_program_frame_after(0, Clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->seq, 1u);

  // Nothing new: the deadline gives the same picture.
  const Clock::time_point began = Clock::now();
  std::optional<SharedProgramFrame> stalled = wait_program_frame_after(1, began + std::chrono::milliseconds(60));
  EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(60));
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->seq, 1u);
  EXPECT_EQ(*stalled->pixels, testing::test_picture(8, 4, 1));

  go.set_value();
  const Clock::time_point asked = Clock::now();
  std::optional<SharedProgramFrame> next = wait_program_frame_after(1, asked + std::chrono::seconds(30));
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(10));  // woken by the publish, not the deadline
  ASSERT_TRUE(next);
  EXPECT_EQ(next->seq, 2u);
  EXPECT_EQ(*next->pixels, testing::test_picture(8, 4, 2));

  release_program_feed();
  EXPECT_TRUE(wait_for_capture_threads(std::chrono::seconds(10)));
  set_capture_loop(std::move(previous));
}

TEST_F(FeedTest, StatusRoundsFpsAndSortsKeys) {
  struct Case {
    double fps;
    double shown;
  };
  const Case cases[] = {{29.96, 30.0}, {29.94, 29.9}, {0.0, 0.0}, {15.04, 15.0}, {30.05001, 30.1}};
  std::promise<std::shared_ptr<ProgramFeed>> handed;
  CaptureLoop previous = set_capture_loop([&](shell::App&, const std::string&, std::shared_ptr<ProgramFeed> feed) {
    handed.set_value(feed);
    while (!feed->stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    program_feed_ended(feed);
  });
  ensure_program_feed(*app_, "broadcast");
  auto feed = handed.get_future().get();

  // Nothing published yet: zeros and nulls.
  EXPECT_EQ(program_status_object().dump(),
            R"({"error":null,"fps":0.0,"frames":0,"height":0,"method":null,"running":true,"width":0})");
  for (const Case& c : cases) {
    {
      std::lock_guard lock(feed->status_mutex);
      feed->status.fps = c.fps;
    }
    EXPECT_DOUBLE_EQ(program_status_object()["fps"].get<double>(), c.shown) << c.fps;
  }
  {
    std::lock_guard lock(feed->status_mutex);
    feed->status.error = "The Broadcast output isn't open. Open it from Screens first";
    feed->status.method = "screen";
  }
  EXPECT_EQ(program_picture_error(), "The Broadcast output isn't open. Open it from Screens first");

  // A published picture clears the error and leaves "screen" in place.
  FrameRateMeter meter;
  publish_window_frame(*feed, meter, testing::test_picture(2, 2, 1), 2, 2);
  shell::Json status = program_status_object();
  EXPECT_EQ(status["error"], nullptr);
  EXPECT_EQ(status["method"], "screen");
  EXPECT_EQ(status["frames"], 1);
  EXPECT_EQ(status["width"], 2);

  stop_program_feed();
  // Stopping: still running until the thread ends.
  EXPECT_EQ(program_status_object()["running"], true);
  EXPECT_TRUE(wait_for_capture_threads(std::chrono::seconds(10)));
  EXPECT_EQ(program_status_object(), shell::Json({{"running", false}}));
  set_capture_loop(std::move(previous));
}

TEST_F(FeedTest, MeterGivesARateOnlyAfterAWholeSecond) {
  ProgramFeed feed;
  FrameRateMeter meter;
  publish_program_frame(feed, {0, 0, 0, 255}, 1, 1, meter);
  publish_program_frame(feed, {0, 0, 0, 255}, 1, 1, meter);
  EXPECT_EQ(feed.status.fps, 0.0);
  EXPECT_EQ(meter.count, 2u);
  // Pretend the window began two seconds ago: the next picture closes it, itself included.
  meter.start = std::chrono::steady_clock::now() - std::chrono::seconds(2);
  publish_program_frame(feed, {0, 0, 0, 255}, 1, 1, meter);
  EXPECT_GT(feed.status.fps, 1.0);
  EXPECT_LE(feed.status.fps, 1.5);
  EXPECT_EQ(meter.count, 0u);
  EXPECT_EQ(feed.frame.seq, 3u);
}

TEST_F(FeedTest, TestCapturePublishesUntilStopped) {
  ScopedTestCapture capture(TestCaptureOptions{64, 32, std::chrono::milliseconds(1), "screen"});
  acquire_program_feed(*app_, "broadcast");
  std::uint64_t seen = 0;
  ASSERT_TRUE(eventually([&] {
    auto frame = read_program_frame_if_new(seen);
    return frame && frame->seq >= 3;
  }));
  EXPECT_EQ(program_capture_method(), "screen");
  EXPECT_EQ(*program_frame_size(), (FrameSize{64, 32}));
}

// The ticker keeps what it took while its reader was busy (an encoder's slow first pictures), each
// with the time it was taken; a reader far behind finds the newest ticks only, and a stalled capture
// still gives a tick with its last picture.
TEST_F(FeedTest, TheTickerKeepsThePicturesTakenWhileItsReaderIsBusy) {
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> stall{false};
  CaptureLoop previous = set_capture_loop([&](shell::App&, const std::string&, std::shared_ptr<ProgramFeed> feed) {
    FrameRateMeter meter;
    for (std::uint8_t n = 1; !feed->stop_requested(); ++n) {
      if (!stall) publish_window_frame(*feed, meter, testing::test_picture(8, 4, n), 8, 4);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    program_feed_ended(feed);
  });
  acquire_program_feed(*app_, "broadcast");
  ASSERT_TRUE(eventually([] { return program_frame_size().has_value(); }));

  {
    PictureTicker ticker;
    std::optional<PictureTicker::Tick> first = ticker.next(Clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(first && first->frame.pixels);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a long first encode
    std::vector<PictureTicker::Tick> kept;
    while (auto tick = ticker.next(Clock::now())) kept.push_back(std::move(*tick));
    ASSERT_GE(kept.size(), 3u);
    std::uint64_t seq = first->frame.seq;
    std::uint64_t time_ms = first->time_ms;
    for (const PictureTicker::Tick& tick : kept) {
      ASSERT_TRUE(tick.frame.pixels);
      EXPECT_GT(tick.frame.seq, seq);  // a new picture every tick: the capture publishes faster
      EXPECT_GE(tick.time_ms, time_ms);
      seq = tick.frame.seq;
      time_ms = tick.time_ms;
    }
    EXPECT_EQ(ticker.dropped(), 0u);

    // Far behind: the queue holds the newest ticks only.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto behind = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ticker.start()).count());
    kept.clear();
    while (auto tick = ticker.next(Clock::now())) kept.push_back(std::move(*tick));
    ASSERT_EQ(kept.size(), PictureTicker::kMostQueued);
    EXPECT_GT(ticker.dropped(), 0u);
    EXPECT_GT(kept.front().time_ms + 400, behind);

    // A stalled capture: the ticks go on with the picture that still stands.
    stall = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (ticker.next(Clock::now())) {
    }
    std::optional<PictureTicker::Tick> a = ticker.next(Clock::now() + std::chrono::seconds(10));
    std::optional<PictureTicker::Tick> b = ticker.next(Clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(a && b && a->frame.pixels && b->frame.pixels);
    EXPECT_EQ(a->frame.seq, b->frame.seq);
    EXPECT_GT(b->time_ms, a->time_ms);
  }

  release_program_feed();
  EXPECT_TRUE(wait_for_capture_threads(std::chrono::seconds(10)));
  set_capture_loop(std::move(previous));
}

}  // namespace
}  // namespace lumenark::program
