/*
 * Keeps one capture thread behind a shared slot and hands its pictures to readers as
 * reference-counted handles. Starting fills the slot with a fresh feed and detaches a counted
 * thread; stopping merely sets a flag on that feed, and the thread empties the slot through
 * program_feed_ended when it finishes. Publishing swaps the picture under the frame mutex, wakes
 * waiting readers, and then updates rate and error under the status mutex. The held label is kept
 * apart from the slot, together with the capture that owns it, so that overlapping captures do not
 * release each other's window.
 */
#include "program/program_feed.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "program/program_capture.h"

namespace lumenark::program {
namespace {

// Process-wide items, each behind its own mutex. Lock order: count, slot, a feed's control mutex.
std::mutex g_count_mutex;
std::uint32_t g_consumers = 0;  // guarded by g_count_mutex

std::mutex g_slot_mutex;
std::shared_ptr<ProgramFeed> g_slot;  // guarded by g_slot_mutex

std::mutex g_held_mutex;
std::optional<std::string> g_held_label;  // guarded by g_held_mutex
// Weak, so that holding a label does not keep an ended feed and its last picture in memory; an
// expired owner counts as no owner.
std::weak_ptr<ProgramFeed> g_held_owner;  // guarded by g_held_mutex; the capture holding the label

std::mutex g_loop_mutex;
CaptureLoop g_loop;  // guarded by g_loop_mutex; empty means program_capture_loop

std::mutex g_threads_mutex;
std::condition_variable g_threads_done;
std::uint32_t g_threads = 0;  // guarded by g_threads_mutex

// Gives out a copy, so g_loop_mutex is not held while a capture runs and a later set_capture_loop
// leaves running threads as they are.
CaptureLoop current_loop() {
  std::lock_guard lock(g_loop_mutex);
  if (g_loop) return g_loop;
  return [](shell::App& app, const std::string& label, std::shared_ptr<ProgramFeed> feed) {
    program_capture_loop(app, label, std::move(feed));
  };
}

// The returned handle keeps the feed alive even if the slot is emptied or refilled meanwhile, and
// the slot mutex is free again before the caller takes a feed's own mutex.
std::shared_ptr<ProgramFeed> slot_feed() {
  std::lock_guard lock(g_slot_mutex);
  return g_slot;
}

// The thread's entry: hands its captured values to the loop, then counts itself out.
void program_feed_thread(CaptureLoop loop, shell::App* app, std::string label, std::shared_ptr<ProgramFeed> feed) {
  // The app is not touched after this call, so a count of 0 means that no capture thread needs it
  // any more.
  loop(*app, label, std::move(feed));
  std::lock_guard lock(g_threads_mutex);
  --g_threads;
  g_threads_done.notify_all();
}

// fps * 10 rounded half away from zero, divided by 10.
double round_one_decimal(double fps) { return std::round(fps * 10.0) / 10.0; }

}  // namespace

bool ProgramFeed::stop_requested() {
  std::lock_guard lock(control_mutex);
  return stop;
}

void ProgramFeed::request_stop() {
  std::lock_guard lock(control_mutex);
  stop = true;
}

// The consumer is counted first: a release by another consumer at the same moment then takes the
// count from 2 to 1 and leaves the feed running.
void acquire_program_feed(shell::App& app, const std::string& label) {
  {
    std::lock_guard lock(g_count_mutex);
    ++g_consumers;
  }
  ensure_program_feed(app, label);
}

// The slot mutex is held from the check to the thread's start, so two callers at once cannot both
// start a capture.
void ensure_program_feed(shell::App& app, const std::string& label) {
  std::lock_guard lock(g_slot_mutex);
  if (g_slot && !g_slot->stop_requested()) return;
  auto feed = std::make_shared<ProgramFeed>();
  g_slot = feed;
  {
    // Counted here and not in the new thread, or wait_for_capture_threads could see 0 before that
    // thread had begun.
    std::lock_guard threads(g_threads_mutex);
    ++g_threads;
  }
  try {
    // std::thread stores its own copies of the loop and the label, so the caller's string may go
    // away; the slot keeps its own handle to the feed.
    std::thread(program_feed_thread, current_loop(), &app, label, std::move(feed)).detach();
  } catch (const std::system_error& error) {
    // A feed without its thread would hold the slot for good: not starting it is fatal.
    std::fprintf(stderr, "unable to start the program feed's capture thread: %s\n", error.what());
    std::abort();
  }
}

// The count mutex stays locked during the stop. A consumer arriving now is counted after the flag
// is set, so its ensure_program_feed sees a stopping feed and starts a new one.
void release_program_feed() {
  std::lock_guard lock(g_count_mutex);
  // Going from 2 to 1 keeps the capture; 1 to 0 stops it, and so does a release at 0, which can
  // end a capture started without a consumer.
  const std::uint32_t before = g_consumers;
  if (g_consumers > 0) --g_consumers;
  if (before <= 1) stop_program_feed();
}

void stop_program_feed() {
  std::lock_guard lock(g_slot_mutex);
  // The feed stays in the slot, so its last picture and status can be read until the thread ends.
  if (g_slot) g_slot->request_stop();
}

void program_feed_ended(const std::shared_ptr<ProgramFeed>& feed) {
  {
    std::lock_guard lock(feed->status_mutex);
    feed->status.running = false;
  }
  std::lock_guard lock(g_slot_mutex);
  // After an off and on the slot already holds a newer feed, which an old thread must leave in
  // place.
  if (g_slot == feed) g_slot.reset();
}

std::uint32_t program_feed_consumers() {
  std::lock_guard lock(g_count_mutex);
  return g_consumers;
}

void publish_program_frame(ProgramFeed& feed, std::vector<std::uint8_t> pixels, std::uint32_t width,
                           std::uint32_t height, FrameRateMeter& meter) {
  publish_program_frame(feed, std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels)), width, height,
                        meter);
}

void publish_program_frame(ProgramFeed& feed, std::shared_ptr<const std::vector<std::uint8_t>> pixels,
                           std::uint32_t width, std::uint32_t height, FrameRateMeter& meter) {
  {
    std::lock_guard lock(feed.frame_mutex);
    ++feed.frame.seq;
    feed.frame.width = width;
    feed.frame.height = height;
    // The old picture is let go of after the lock: when it was the last handle, freeing 8 MB is not
    // something readers should wait for.
    pixels.swap(feed.frame.pixels);
  }
  // Notified after the unlock, so a woken reader does not run straight into a locked mutex. The
  // number changed under the lock, so a reader about to wait cannot miss it.
  feed.frame_published.notify_all();

  std::optional<double> rate;
  {
    std::lock_guard lock(meter.mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!meter.start) {
      meter.start = now;
      meter.count = 1;
    } else {
      ++meter.count;
    }
    // With pictures at 0, 0.5 and 1.0 s the first rate is 3 / 1.0 = 3. The count then restarts at
    // 0, so pictures at 1.5 and 2.0 s give 2 / 1.0 = 2.
    const double elapsed = std::chrono::duration<double>(now - *meter.start).count();
    if (elapsed >= 1.0) {
      rate = meter.count / elapsed;
      meter.start = std::chrono::steady_clock::now();
      meter.count = 0;
    }
  }

  std::lock_guard lock(feed.status_mutex);
  // Between measurements the last rate stays in place.
  if (rate) feed.status.fps = *rate;
  feed.status.error.reset();
}

void publish_window_frame(ProgramFeed& feed, FrameRateMeter& meter, std::vector<std::uint8_t> pixels,
                          std::uint32_t width, std::uint32_t height) {
  publish_window_frame(feed, meter, std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels)), width,
                       height);
}

void publish_window_frame(ProgramFeed& feed, FrameRateMeter& meter,
                          std::shared_ptr<const std::vector<std::uint8_t>> pixels, std::uint32_t width,
                          std::uint32_t height) {
  {
    // The method is set before the picture is published, so whoever sees the first picture also
    // finds its method. One already set, such as "screen", is not overwritten.
    std::lock_guard lock(feed.status_mutex);
    if (!feed.status.method) feed.status.method = std::string(kMethodWindow);
  }
  publish_program_frame(feed, std::move(pixels), width, height, meter);
}

std::shared_ptr<ProgramFeed> current_program_feed() { return slot_feed(); }

std::optional<SharedProgramFrame> take_program_frame() {
  auto feed = slot_feed();
  if (!feed) return std::nullopt;
  std::lock_guard lock(feed->frame_mutex);
  if (feed->frame.seq == 0 || !feed->frame.pixels) return std::nullopt;
  return SharedProgramFrame{feed->frame.pixels, feed->frame.width, feed->frame.height, feed->frame.seq};
}

std::optional<SharedProgramFrame> wait_program_frame_after(std::uint64_t last_seq,
                                                           std::chrono::steady_clock::time_point deadline) {
  auto feed = slot_feed();
  if (!feed) return std::nullopt;
  // The test is for a different number, not a larger one. A reader that last saw 120 and meets a
  // fresh feed at 0 returns at once with nothing, since 0 differs from 120.
  std::unique_lock lock(feed->frame_mutex);
  // A feed replaced in the slot meanwhile publishes nothing more: the deadline ends that wait.
  feed->frame_published.wait_until(lock, deadline, [&] { return feed->frame.seq != last_seq; });
  if (feed->frame.seq == 0 || !feed->frame.pixels) return std::nullopt;
  return SharedProgramFrame{feed->frame.pixels, feed->frame.width, feed->frame.height, feed->frame.seq};
}

// The copying readers copy after the lock is let go, from the picture's own handle.
std::optional<ProgramFrame> read_program_frame_if_new(std::uint64_t& last_seq) {
  std::optional<SharedProgramFrame> taken = take_program_frame();
  if (!taken) return std::nullopt;
  ProgramFrame out;
  out.pixels = *taken->pixels;
  out.width = taken->width;
  out.height = taken->height;
  out.seq = taken->seq;
  // Numbers start over with each feed, so 1 after 500 must count as changed; a greater-than test
  // would miss it.
  out.changed = taken->seq != last_seq;
  last_seq = taken->seq;
  return out;
}

std::optional<FrameSize> copy_program_frame(std::vector<std::uint8_t>& buffer) {
  std::optional<SharedProgramFrame> taken = take_program_frame();
  if (!taken) return std::nullopt;
  // Assigning reuses the buffer's memory where it is large enough, which helps a caller that
  // passes the same buffer each time.
  buffer.assign(taken->pixels->begin(), taken->pixels->end());
  return FrameSize{taken->width, taken->height};
}

std::optional<FrameSize> program_frame_size() {
  auto feed = slot_feed();
  if (!feed) return std::nullopt;
  std::lock_guard lock(feed->frame_mutex);
  if (feed->frame.seq == 0) return std::nullopt;
  return FrameSize{feed->frame.width, feed->frame.height};
}

std::string program_picture_error() {
  auto feed = slot_feed();
  if (!feed) return {};
  std::lock_guard lock(feed->status_mutex);
  return feed->status.error.value_or(std::string());
}

std::string program_capture_method() {
  auto feed = slot_feed();
  if (!feed) return {};
  std::lock_guard lock(feed->status_mutex);
  return feed->status.method.value_or(std::string());
}

shell::Json program_status_object() {
  auto feed = slot_feed();
  if (!feed) return shell::Json{{"running", false}};
  ProgramFeed::Status status;
  {
    // Status and frame are copied one after the other, never under both locks, so the frame count
    // may be a picture ahead of the rate and error beside it.
    std::lock_guard lock(feed->status_mutex);
    status = feed->status;
  }
  std::uint64_t seq = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  {
    std::lock_guard lock(feed->frame_mutex);
    seq = feed->frame.seq;
    width = feed->frame.width;
    height = feed->frame.height;
  }
  shell::Json out = shell::Json::object();
  out["running"] = status.running;
  out["width"] = width;
  out["height"] = height;
  out["frames"] = seq;
  // For example 29.94 becomes 299.4, rounds to 299 and is shown as 29.9.
  out["fps"] = round_one_decimal(status.fps);
  out["error"] = status.error ? shell::Json(*status.error) : shell::Json(nullptr);
  out["method"] = status.method ? shell::Json(*status.method) : shell::Json(nullptr);
  return shell::sorted_object(out);
}

namespace {

void post_output_held(shell::App& app, const std::string& label, bool held) {
  shell::App* handle = &app;
  // The label is captured by value, because the task may run after the caller's string is gone.
  app.run_on_main([handle, label, held] { apply_output_held(*handle, label, held); });
}

}  // namespace

void set_held_output(shell::App& app, const std::string& label, bool held) {
  {
    std::lock_guard lock(g_held_mutex);
    if (held) {
      g_held_label = label;
    } else {
      g_held_label.reset();
    }
    // A label set this way has no owner, so the next capture to end may clear it.
    g_held_owner.reset();
  }
  post_output_held(app, label, held);
}

void hold_output_for(shell::App& app, const std::string& label, const std::shared_ptr<ProgramFeed>& feed) {
  {
    std::lock_guard lock(g_held_mutex);
    g_held_label = label;
    g_held_owner = feed;
  }
  post_output_held(app, label, true);
}

// Three cases: with no living owner, or this feed as owner, the label is cleared and the window
// freed. If a newer capture holds the same label, nothing happens. If it holds another label, that
// label stays, but this capture's own window is still freed.
void release_output_for(shell::App& app, const std::string& label, const std::shared_ptr<ProgramFeed>& feed) {
  bool post = true;
  {
    std::lock_guard lock(g_held_mutex);
    const std::shared_ptr<ProgramFeed> owner = g_held_owner.lock();
    if (!owner || owner == feed) {
      g_held_label.reset();
      g_held_owner.reset();
    } else if (g_held_label && *g_held_label == label) {
      post = false;  // a newer capture holds this same window
    }
  }
  if (post) post_output_held(app, label, false);
}

bool is_held_output(std::string_view label) {
  std::lock_guard lock(g_held_mutex);
  return g_held_label && *g_held_label == label;
}

CaptureLoop set_capture_loop(CaptureLoop loop) {
  std::lock_guard lock(g_loop_mutex);
  // The previous loop is returned so that a caller can put it back afterwards.
  return std::exchange(g_loop, std::move(loop));
}

std::uint32_t capture_threads_running() {
  std::lock_guard lock(g_threads_mutex);
  return g_threads;
}

bool wait_for_capture_threads(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_threads_mutex);
  // Returns at once when no thread is counted; otherwise each ending thread wakes it to check the
  // count again.
  return g_threads_done.wait_for(lock, timeout, [] { return g_threads == 0; });
}

}  // namespace lumenark::program
