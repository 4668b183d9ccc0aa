/*
 * Runs one broadcast capture from start to end: it holds the window, tries the window's own
 * picture, and turns to the screen only if that path fails without a stop request. Holding and
 * releasing bracket both paths, so the release comes after the feed has ended. The helpers at the
 * end change the window's state for each phase.
 */
#include "program/program_capture.h"

#include <mutex>

#include "program/capture_paths.h"
#include "shell/plugins/log/log.h"

namespace lumenark::program {
namespace {

std::mutex g_forced_mutex;
std::optional<std::string> g_forced_failure;  // guarded by g_forced_mutex

}  // namespace

void force_window_path_failure(std::optional<std::string> error_text) {
  std::lock_guard lock(g_forced_mutex);
  g_forced_failure = std::move(error_text);
}

// Reading does not consume the forced error; it stays until force_window_path_failure() replaces
// it or clears it with an empty value.
std::optional<std::string> forced_window_path_failure() {
  std::lock_guard lock(g_forced_mutex);
  return g_forced_failure;
}

std::string screen_switch_log_line(std::string_view error_text) {
  std::string line = "Broadcast capture: the window's own picture is not available (";
  line += error_text;
  line += "); taking it from the screen";
  return line;
}

void program_capture_loop(shell::App& app, const std::string& label, std::shared_ptr<ProgramFeed> feed) {
  hold_output_for(app, label, feed);
  const WindowPathOutcome outcome = run_window_path(app, label, *feed);
  bool ended = false;
  if (outcome.end == WindowPathEnd::kFailed) {
    log::info(kLogTarget, screen_switch_log_line(outcome.error));
    if (!feed->stop_requested()) {
      {
        std::lock_guard lock(feed->status_mutex);
        feed->status.method = std::string(kMethodScreen);
      }
      shell::App* handle = &app;
      // The task may run after this function returns, so it holds its own copy of the label and a
      // plain pointer to the app, which must still exist then.
      app.run_on_main([handle, label] { apply_output_held_extra(*handle, label); });
      run_screen_path(app, label, feed);
      ended = true;
    }
  }
  // run_screen_path() ends the feed itself, so this covers only the other outcomes.
  if (!ended) program_feed_ended(feed);
  release_output_for(app, label, feed);
}

void apply_output_held(shell::App& app, const std::string& label, bool held) {
  shell::WindowPtr window = app.get_window(label);
  if (!window) return;
  if (held) {
    auto minimized = window->is_minimized();
    if (minimized.ok() && *minimized) (void)window->unminimize();
  }
  app.emit(std::string(kOutputHeldEvent), shell::Json(held));
  (void)window->set_minimizable(!held);
  (void)window->set_closable(!held);
  // Undoes what apply_output_held_extra() set for the screen path.
  if (!held) (void)window->set_visible_on_all_workspaces(false);
}

void apply_output_held_extra(shell::App& app, const std::string& label) {
  if (shell::WindowPtr window = app.get_window(label)) (void)window->set_visible_on_all_workspaces(true);
}

}  // namespace lumenark::program
