/*
 * Turns an output label or a chosen display into window operations, for windows that exist as well
 * as new ones. An existing window that is full screen is first taken out of it, and its placement
 * is handed to the follow-up queue; otherwise placement runs at once. Both openings share the same
 * small steps, and only an unknown label or a failed build is reported as an error.
 */
#include "app/outputs/placement.h"

#include <memory>
#include <utility>

#include "app/outputs/output_window.h"
#include "config/app_config.h"

namespace lumenark::outputs {
namespace {

// Window operations are fire and forget here: a closed window or an unreachable main thread is not
// the opening's failure.
void ignore(const Status&) {}

// The size is set before centring, since centring depends on the size. Each result is dropped, so
// a failed step does not stop the ones after it.
void return_to_floating(shell::Window& window, double width, double height) {
  ignore(window.set_decorations(true));
  ignore(window.set_size_logical(width, height));
  ignore(window.center());
  ignore(window.show());
  ignore(window.unminimize());
}

// Displays are matched by position because the name can be absent.
bool same_display(const shell::DisplayDescription& a, const shell::DisplayDescription& b) {
  return a.position == b.position;
}

}  // namespace

bool is_covering_display(shell::Window& window) {
  auto fullscreen = window.is_fullscreen();
  return fullscreen.ok() && *fullscreen;
}

void cover_display(shell::Window& window) {
  ignore(window.show());
  ignore(window.unminimize());
  ignore(window.set_fullscreen(true));
}

std::chrono::nanoseconds uncover_display(shell::Window& window) {
  // Zero means "place it now" to the callers. A failed full-screen query ends here as well.
  if (!is_covering_display(window)) return std::chrono::nanoseconds::zero();
  ignore(window.set_fullscreen(false));
  return kSettleDelay;
}

void move_to_display_and_cover(shell::Window& window, const shell::DisplayDescription& display) {
  // Full screen comes last, once the window stands on its new display.
  ignore(window.set_position_physical(display.position.x, display.position.y));
  ignore(window.set_size_physical(display.size.width, display.size.height));
  cover_display(window);
}

Status open_floating_output(shell::App& app, const std::string& label, FollowUps& follow_ups) {
  auto output = output_window_spec(label);
  if (!output) return fail("Unknown output: " + label);

  if (shell::WindowPtr window = app.get_window(label)) {
    auto delay = uncover_display(*window);
    if (delay != std::chrono::nanoseconds::zero()) {
      // The work runs after this function has returned, so it holds its own WindowPtr and copies
      // of the two sizes instead of referring to the local output.
      follow_ups.after(delay, [window, width = output->width, height = output->height] {
        return_to_floating(*window, width, height);
      });
    } else {
      return_to_floating(*window, output->width, output->height);
    }
    return ok_status();
  }

  shell::WindowSpec build;
  build.label = label;
  build.url = output->url;
  build.title = output->title;
  build.width = output->width;
  build.height = output->height;
  build.min_width = kFloatingMinWidth;
  build.min_height = kFloatingMinHeight;
  build.resizable = true;
  build.decorations = true;
  build.devtools = false;
  auto built = app.build_window(build);
  if (!built.ok()) return fail("Failed to create " + label + " window: " + built.message());
  return ok_status();
}

Status open_output_on_display(shell::App& app, const std::string& label, const std::string& url,
                              const std::string& title, const shell::DisplayDescription& display,
                              FollowUps& follow_ups) {
  if (shell::WindowPtr window = app.get_window(label)) {
    auto current = window->current_display();
    // A failed query or an empty answer counts as "elsewhere", so the window is moved rather than
    // left in place.
    bool on_that_display = current.ok() && current->has_value() && same_display(**current, display);
    ignore(window->set_decorations(false));
    if (on_that_display) {
      cover_display(*window);
    } else {
      auto delay = uncover_display(*window);
      if (delay != std::chrono::nanoseconds::zero()) {
        // The display is captured by value; the caller's reference may be gone when the delay
        // ends.
        follow_ups.after(delay, [window, display] { move_to_display_and_cover(*window, display); });
      } else {
        move_to_display_and_cover(*window, display);
      }
    }
  } else {
    shell::WindowSpec build;
    build.label = label;
    build.url = url;
    build.title = title;
    build.visible = false;  // shown only once it stands on its display
    build.decorations = false;
    build.devtools = false;
    auto built = app.build_window(build);
    if (!built.ok()) return fail("Failed to create " + label + " window on external display: " + built.message());
    move_to_display_and_cover(**built, display);
  }

  // This does not wait for a queued move, so main gets the focus before the output covers its new
  // display.
  if (shell::WindowPtr main = app.get_window(std::string(config::kMainWindowLabel))) ignore(main->set_focus());
  return ok_status();
}

}  // namespace lumenark::outputs
