// The program feed: the one shared picture of the broadcast output that the recorder, the RTMP
// publisher and the NDI sender read. One process-wide slot holds the current ProgramFeed; consumers
// register with a count, the first registration starts one capture thread, the last release stops it.
// Consumers take the newest picture on their own clock; one that finds no new picture may wait for the
// next publish, but never past its own next tick.
//
// Threads: every function here may be called from any thread. The capture thread (program_capture.h)
// is the only writer of a feed's frame. Lock order: consumer count, then slot, then a feed's control
// mutex; readers release the slot mutex before they take a feed's frame or status mutex, and never
// hold a lock while the caller works.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace lumenark::program {

// Capture methods as the status object names them.
inline constexpr std::string_view kMethodWindow = "window";
inline constexpr std::string_view kMethodScreen = "screen";

// The shared frame slot's content. Shared (reference-counted) by the slot, its capture thread and
// readers in the middle of a read. Three independently locked parts; never hold two at once.
struct ProgramFeed {
  struct Status {
    bool running = true;                // until the capture thread ends
    std::optional<std::string> error;   // the screen path's last failure; cleared by every picture
    double fps = 0.0;                   // measured about once a second by the capture thread
    std::optional<std::string> method;  // "window" or "screen"; empty until the first picture
  };
  // A published picture is never written again: readers take a handle to its bytes and let go of
  // the lock, so no reader's work ever delays the next publish.
  struct Frame {
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // RGBA, rows end to end, width * height * 4 bytes
    std::uint64_t seq = 0;             // pictures published so far; 0 means no picture yet
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };

  std::mutex status_mutex;
  Status status;  // guarded by status_mutex

  std::mutex frame_mutex;
  Frame frame;  // guarded by frame_mutex
  std::condition_variable frame_published;  // notified (all) after every publish; waits always have a deadline

  std::mutex control_mutex;
  bool stop = false;  // guarded by control_mutex; set once to ask the capture thread to end

  bool stop_requested();  // reads `stop` under control_mutex
  void request_stop();    // sets `stop` under control_mutex
};

// Counts the pictures of one capture path and gives a rate once a second. Owned by the capture thread.
struct FrameRateMeter {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> start;  // guarded by mutex
  std::uint32_t count = 0;                                     // guarded by mutex
};

// ---- Lifecycle ---------------------------------------------------------------------------------

// Registers a consumer (count += 1), then ensure_program_feed. `app` must outlive the capture thread.
void acquire_program_feed(shell::App& app, const std::string& label);
// Starts a capture of window `label` unless a feed whose stop is clear sits in the slot (that one
// keeps its own label). A stopping feed in the slot is replaced by a fresh one at once.
void ensure_program_feed(shell::App& app, const std::string& label);
// Unregisters a consumer (never below 0); when the count was 0 or 1, stops the feed.
void release_program_feed();
// Asks the feed in the slot to stop; the slot is emptied by its capture thread when it ends.
void stop_program_feed();
// The capture thread's last act on its feed: running := false, and empties the slot if it still holds
// this very feed.
void program_feed_ended(const std::shared_ptr<ProgramFeed>& feed);

// The number of registered consumers.
std::uint32_t program_feed_consumers();

// ---- Publishing (capture thread only) --------------------------------------------------------

// Takes over `pixels` (width * height * 4 bytes); seq += 1; counts the picture on `meter`; clears error.
void publish_program_frame(ProgramFeed& feed, std::vector<std::uint8_t> pixels, std::uint32_t width,
                           std::uint32_t height, FrameRateMeter& meter);
// The same with a picture already shared (the capture publishing its last picture again); the
// caller must not write into it any more.
void publish_program_frame(ProgramFeed& feed, std::shared_ptr<const std::vector<std::uint8_t>> pixels,
                           std::uint32_t width, std::uint32_t height, FrameRateMeter& meter);
// The window path's publish: sets method "window" when no method is set yet, then publishes.
void publish_window_frame(ProgramFeed& feed, FrameRateMeter& meter, std::vector<std::uint8_t> pixels,
                          std::uint32_t width, std::uint32_t height);
void publish_window_frame(ProgramFeed& feed, FrameRateMeter& meter,
                          std::shared_ptr<const std::vector<std::uint8_t>> pixels, std::uint32_t width,
                          std::uint32_t height);

// ---- Readers ------------------------------------------------------------------------------------

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

struct ProgramFrame {
  std::vector<std::uint8_t> pixels;  // RGBA, width * height * 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t seq = 0;
  bool changed = false;  // seq differs from the caller's last_seq
};

// The feed in the slot, or nullptr.
std::shared_ptr<ProgramFeed> current_program_feed();

// The newest picture without a copy: a handle to its bytes, which nobody writes into any more.
// Readers that convert or encode (the recorder, the stream) take it, let every lock go, and work on
// it for as long as they like; the capture meanwhile publishes into fresh buffers.
struct SharedProgramFrame {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // RGBA, width * height * 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t seq = 0;  // compare with the last one seen to tell a new picture
};
// Empty when the slot is empty or holds no picture yet.
std::optional<SharedProgramFrame> take_program_frame();
// The newest picture once its sequence number differs from `last_seq`, or at `deadline` whatever it
// is then (a stalled capture still answers its last picture). Empty when the slot is empty or holds
// no picture yet. For readers that keep step with the capture instead of polling on a clock of their
// own that would drift against it.
std::optional<SharedProgramFrame> wait_program_frame_after(std::uint64_t last_seq,
                                                           std::chrono::steady_clock::time_point deadline);

// A copy of the newest picture, with changed = (seq != last_seq); last_seq := seq. Empty (last_seq
// untouched) when the slot is empty or holds no picture yet.
std::optional<ProgramFrame> read_program_frame_if_new(std::uint64_t& last_seq);
// Fills `buffer` with exactly the newest picture and answers its size; empty (buffer untouched) when
// there is none.
std::optional<FrameSize> copy_program_frame(std::vector<std::uint8_t>& buffer);
// The newest picture's size; empty when there is none.
std::optional<FrameSize> program_frame_size();
// The status error; empty when the slot is empty or there is no error.
std::string program_picture_error();
// The status method ("window" or "screen"); empty when the slot is empty or before the first picture.
std::string program_capture_method();

// The status object {error, fps, frames, height, method, running, width} with keys in ascending byte
// order, or exactly {"running": false} when the slot is empty.
shell::Json program_status_object();

// ---- Held output ------------------------------------------------------------------------------

// Stores (held) or clears the label of the window being captured, then posts to the main thread the
// window side of holding it ("output-held" event, minimize and close buttons).
void set_held_output(shell::App& app, const std::string& label, bool held);
// The capture thread's forms of the above: the label is held on behalf of `feed`, and a capture that
// ends lets go only of what it still holds itself, so an old thread ending after a newer capture has
// started neither clears the newer one's label nor frees the window it holds.
void hold_output_for(shell::App& app, const std::string& label, const std::shared_ptr<ProgramFeed>& feed);
void release_output_for(shell::App& app, const std::string& label, const std::shared_ptr<ProgramFeed>& feed);
// True when `label` is the held label, byte for byte.
bool is_held_output(std::string_view label);

// ---- The capture thread's body --------------------------------------------------------------

// What a capture thread runs: (app, label, feed). It must end with program_feed_ended(feed). The
// default is program_capture_loop (program_capture.h); tests without a display install their own, e.g.
// program/testing/test_capture.h, which publishes generated pictures.
using CaptureLoop =
    std::function<void(shell::App& app, const std::string& label, std::shared_ptr<ProgramFeed> feed)>;
// Replaces the loop for captures started from now on; answers the previous one. An empty loop restores
// the default.
CaptureLoop set_capture_loop(CaptureLoop loop);

// Capture threads that have not finished yet (they are detached); for tests and shut-down checks.
std::uint32_t capture_threads_running();
// Waits until no capture thread runs; false when `timeout` passed first.
bool wait_for_capture_threads(std::chrono::milliseconds timeout);

}  // namespace lumenark::program
