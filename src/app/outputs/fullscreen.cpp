/*
 * Switches a window between covering its display and not, and reports where the open outputs are.
 * Whether a window covers its display is asked of the window each time, so the direction of the
 * toggle and the reported place rest on the same test.
 */
#include "app/outputs/fullscreen.h"

#include "app/outputs/display_choice.h"
#include "app/outputs/output_window.h"
#include "app/outputs/placement.h"

namespace lumenark::outputs {

nlohmann::ordered_json to_json(const OpenOutput& output) {
  nlohmann::ordered_json json;
  json["label"] = output.label;
  json["place"] = output.place;
  return json;
}

Result<bool> toggle_output_fullscreen(shell::App& app, shell::Window& window, FollowUps& follow_ups) {
  if (is_covering_display(window)) {
    if (is_output_label(window.label())) {
      LUMENARK_RETURN_IF_ERROR(open_floating_output(app, window.label(), follow_ups));
    } else {
      // Not an output: only leave full screen; its frame, size and place are the operator's.
      (void)uncover_display(window);
    }
    return false;
  }
  // The display is looked up before the decorations go, so a failure here leaves the window as it
  // was.
  auto current = window.current_display();
  if (!current.ok()) return current.error();
  if (!current->has_value()) return fail("This window isn't on a display");
  (void)window.set_decorations(false);
  move_to_display_and_cover(window, **current);
  // Answers the state asked for; the window is not queried again.
  return true;
}

bool window_fills_display(shell::Window& window) { return is_covering_display(window); }

std::optional<OpenOutput> output_place(shell::App& app, const std::string& label) {
  shell::WindowPtr window = app.get_window(label);
  if (!window) return std::nullopt;
  if (!is_covering_display(*window)) return OpenOutput{label, "floating"};
  auto current = window->current_display();
  // A failed query, no display and a nameless display all read as "External display".
  if (current.ok() && current->has_value() && (*current)->name) return OpenOutput{label, *(*current)->name};
  return OpenOutput{label, "External display"};
}

std::vector<OpenOutput> open_outputs(shell::App& app) {
  std::vector<OpenOutput> answer;
  for (const std::string& label : open_output_labels(app)) {
    // A window closed since the labels were listed gives none and is skipped.
    if (auto place = output_place(app, label)) answer.push_back(std::move(*place));
  }
  return answer;
}

bool projector_window_exists(shell::App& app) { return app.get_window("projector") != nullptr; }

void set_titlebar_shown(shell::App&, const std::string&, bool) {}

}  // namespace lumenark::outputs
