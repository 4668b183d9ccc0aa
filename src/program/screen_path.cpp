// The screen path: the broadcast window found among the desktop's windows by this process's id and
// the window's title, its picture taken from the screen and cut to the client area by the shell's
// geometry. Failures go to the status error and are retried every 500 ms; more than 10 s of them in a
// row end the capture.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "config/app_config.h"
#include "program/capture_paths.h"
#include "program/client_crop.h"
#include "program/program_capture.h"
#include "screen/x11_image.h"

namespace lumenark::program {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRestorePause{400};
constexpr std::chrono::milliseconds kRetryPause{500};
constexpr std::chrono::seconds kGiveUpAfter{10};
constexpr std::chrono::seconds kCropRefresh{1};

// Best effort: the results are dropped, so a window that stays hidden shows up only as a failure
// in a later step. Focus goes to the main window, not to the one just shown, and the pause runs
// before the caller lists or captures windows.
void restore(shell::App& app, shell::Window& window) {
  (void)window.unminimize();
  (void)window.show();
  if (shell::WindowPtr main = app.get_window(std::string(config::kMainWindowLabel))) (void)main->set_focus();
  std::this_thread::sleep_for(kRestorePause);
}

// Gives nothing when the window is gone or either rectangle can't be read; the caller then
// publishes the picture uncut.
std::optional<CropRect> compute_crop(shell::App& app, const std::string& label, const screen::Image& picture) {
  shell::WindowPtr window = app.get_window(label);
  if (!window) return std::nullopt;
  auto outer = window->outer_rect();
  if (!outer.ok()) return std::nullopt;
  auto inner = window->inner_rect();
  if (!inner.ok()) return std::nullopt;
  return screen_client_crop(*outer, *inner, picture.width, picture.height);
}

}  // namespace

// The list is taken by value so the match can be moved out. A window without a process id never
// matches, a missing title counts as empty, and the first of several matches wins.
std::optional<screen::WindowInfo> find_window_by_pid_title(std::vector<screen::WindowInfo> windows, std::uint32_t pid,
                                                           const std::string& title) {
  for (auto& w : windows) {
    if (w.pid && *w.pid == pid && w.title.value_or(std::string()) == title) return std::move(w);
  }
  return std::nullopt;
}

void run_screen_path(shell::App& app, const std::string& label, const std::shared_ptr<ProgramFeed>& feed) {
  FrameRateMeter meter;
  std::unique_ptr<screen::X11Connection> connection;
  std::optional<screen::WindowInfo> target;
  // True for the first pass and after each failure. After a success the found target and the open
  // connection are reused, which skips the window search.
  bool locate = true;
  bool in_streak = false;
  Clock::time_point streak_start;
  std::optional<CropRect> crop;
  std::optional<Clock::time_point> crop_at;
  const auto pid = static_cast<std::uint32_t>(::getpid());

  // One pass up to the picture: the error text of a failure, or the picture.
  auto take = [&]() -> Result<screen::Image> {
    auto connect = [&]() -> Status {
      if (connection) return ok_status();
      auto opened = screen::X11Connection::open();
      if (!opened.ok()) return opened.error();
      connection = std::move(*opened);
      return ok_status();
    };
    if (locate) {
      shell::WindowPtr window = app.get_window(label);
      if (!window) return fail(std::string(kBroadcastNotOpen));
      auto minimized = window->is_minimized();
      // A failed query counts as "nothing to restore", so only a definite minimized or hidden
      // answer touches the window.
      if (minimized.ok() && *minimized) {
        restore(app, *window);
      } else if (auto visible = window->is_visible(); visible.ok() && !*visible) {
        restore(app, *window);
      }
      auto title = window->title();
      if (!title.ok()) return title.error();
      LUMENARK_RETURN_IF_ERROR(connect());
      auto windows = screen::list_windows(*connection);
      if (!windows.ok()) return windows.error();
      target = find_window_by_pid_title(std::move(*windows), pid, *title);
      if (!target) return fail(std::string(kNotOnScreen));
    }
    LUMENARK_RETURN_IF_ERROR(connect());
    return screen::capture_window(*connection, *target);
  };

  while (!feed->stop_requested()) {
    const Clock::time_point pass_start = Clock::now();
    auto picture = take();
    if (!picture.ok()) {
      // Dropping the target is paired with setting locate before the next pass, so take() never
      // dereferences an empty target.
      target.reset();
      if (!in_streak) {
        in_streak = true;
        streak_start = Clock::now();
      }
      {
        std::lock_guard lock(feed->status_mutex);
        feed->status.error = picture.message();
      }
      // Only an unbroken run of failures counts, as each success clears in_streak. If every try
      // fails at once, the 500 ms pauses pass 10 s at about the 21st failure.
      if (Clock::now() - streak_start > kGiveUpAfter) break;
      std::this_thread::sleep_for(kRetryPause);
      locate = true;
      continue;
    }

    // The time is stored even when no crop came back, so a failed lookup also stands for a second.
    if (!crop_at || Clock::now() - *crop_at >= kCropRefresh) {
      crop = compute_crop(app, label, *picture);
      crop_at = Clock::now();
    }
    std::uint32_t width = picture->width;
    std::uint32_t height = picture->height;
    std::vector<std::uint8_t> pixels;
    // The crop can be up to a second older than the picture. With x 8 and width 1280 it needs 1288
    // columns; if the window has shrunk to 1000, the whole picture goes out instead. The 64-bit
    // sums can't wrap around and pass by mistake.
    if (crop && std::uint64_t{crop->x} + crop->width <= width && std::uint64_t{crop->y} + crop->height <= height) {
      pixels = crop_rgba(picture->rgba, width, *crop);
      width = crop->width;
      height = crop->height;
    } else {
      pixels = std::move(picture->rgba);
    }
    publish_program_frame(*feed, std::move(pixels), width, height, meter);

    // Capture and crop time count towards the period, so a pass that overran it starts the next
    // one without sleeping.
    const auto spent = Clock::now() - pass_start;
    if (spent < kPassPeriod) std::this_thread::sleep_for(kPassPeriod - spent);
    in_streak = false;
    locate = false;
  }
  // Reached both on a stop request and after giving up, so the feed is reported as ended either
  // way.
  program_feed_ended(feed);
}

}  // namespace lumenark::program
