/*
 * Places output windows: the lookups read window and display state from the shell,
 * choose_output_display picks an index from that gathered input alone, and open_output_window
 * joins the two and carries out the result. Finding no suitable display is not an error; the
 * output then opens floating. Displays are told apart by their position, which is how the main
 * window's, the projector's and other outputs' displays are compared. The projector may take a
 * display that a stage output covers, and that output is floated first.
 */
#include "app/outputs/display_choice.h"

#include <algorithm>

#include "app/outputs/output_window.h"
#include "app/outputs/placement.h"
#include "config/app_config.h"

namespace lumenark::outputs {
namespace {

bool contains(const std::vector<shell::PhysicalPosition>& list, const shell::PhysicalPosition& p) {
  return std::find(list.begin(), list.end(), p) != list.end();
}

// The current display of a visible, full-screen window.
std::optional<shell::DisplayDescription> covered_display(shell::App& app, const std::string& label) {
  shell::WindowPtr window = app.get_window(label);
  if (!window) return std::nullopt;
  auto visible = window->is_visible();
  // A failed query counts as not visible, so the display is reported as uncovered instead of an
  // error being passed on.
  if (!visible.ok() || !*visible) return std::nullopt;
  if (!is_covering_display(*window)) return std::nullopt;
  auto current = window->current_display();
  if (!current.ok() || !current->has_value()) return std::nullopt;
  return **current;
}

// Outputs that the projector pushes off its display; a broadcast output there stays.
bool displaced_by_projector(const std::string& label) {
  return label == "stage" || label == "musician" || parse_stage_screen_number(label).has_value();
}

}  // namespace

std::vector<std::string> open_output_labels(shell::App& app) {
  std::vector<std::string> labels;
  for (const shell::WindowPtr& window : app.windows()) {
    if (is_output_label(window->label())) labels.push_back(window->label());
  }
  std::sort(labels.begin(), labels.end());
  // unique only drops neighbouring duplicates, so the sort must come first.
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  return labels;
}

std::optional<shell::PhysicalPosition> covering_display_of(shell::App& app, const std::string& label) {
  auto display = covered_display(app, label);
  if (!display) return std::nullopt;
  return display->position;
}

std::optional<std::pair<shell::PhysicalPosition, double>> covering_display_entry(shell::App& app,
                                                                                 const std::string& label) {
  auto display = covered_display(app, label);
  if (!display) return std::nullopt;
  return std::make_pair(display->position, display->scale_factor);
}

std::optional<shell::PhysicalPosition> main_window_display(shell::App& app) {
  // A missing main window, a failed query and a window on no display all fall through to the
  // primary display.
  if (shell::WindowPtr main = app.get_window(std::string(config::kMainWindowLabel))) {
    auto current = main->current_display();
    if (current.ok() && current->has_value()) return (*current)->position;
  }
  auto primary = app.primary_display();
  if (primary.ok() && primary->has_value()) return (*primary)->position;
  return std::nullopt;
}

std::vector<shell::PhysicalPosition> occupied_display_positions(shell::App& app,
                                                                const std::vector<std::string>& labels,
                                                                const std::string& own_label) {
  std::vector<shell::PhysicalPosition> occupied;
  for (const std::string& label : labels) {
    // The output's own display stays free for it; otherwise opening it again could push it to
    // another display.
    if (label == own_label) continue;
    if (auto position = covering_display_of(app, label)) occupied.push_back(*position);
  }
  return occupied;
}

std::optional<std::size_t> choose_output_display(const DisplayChoiceInput& input) {
  const auto& displays = input.displays;
  auto taken_by_main_or_projector = [&](const shell::PhysicalPosition& p) {
    // An unknown position matches no display, so it never rules one out.
    return (input.main_pos && *input.main_pos == p) || (input.projector_pos && *input.projector_pos == p);
  };

  if (input.monitor_index) {
    // Compared at 64 bits before the cast, so a huge index cannot wrap into range. With two
    // displays, index 2 gives none, even for the projector, because the fallback below is not
    // reached.
    if (*input.monitor_index >= displays.size()) return std::nullopt;
    auto index = static_cast<std::size_t>(*input.monitor_index);
    if (taken_by_main_or_projector(displays[index].position)) return std::nullopt;
    return index;
  }

  for (std::size_t i = 0; i < displays.size(); ++i) {
    const auto& p = displays[i].position;
    if (!taken_by_main_or_projector(p) && !contains(input.occupied, p)) return i;
  }

  // Occupied displays are ignored here, since open_output_window floats the stage outputs it finds
  // on the chosen one. Main's display is still skipped, so a single display showing main gives
  // none.
  if (input.is_projector) {
    for (std::size_t i = 0; i < displays.size(); ++i) {
      if (!input.main_pos || *input.main_pos != displays[i].position) return i;
    }
  }
  return std::nullopt;
}

std::string display_place(const shell::DisplayDescription& display) {
  return display.name ? *display.name : std::string("External display");
}

Result<std::string> open_output_window(shell::App& app, const std::string& label,
                                       std::optional<std::uint64_t> monitor_index, bool floating,
                                       FollowUps& follow_ups) {
  auto output = output_window_spec(label);
  if (!output) return fail("Unknown output: " + label);

  auto open_floating = [&]() -> Result<std::string> {
    LUMENARK_RETURN_IF_ERROR(open_floating_output(app, label, follow_ups));
    return std::string("floating");
  };
  // Leaves before the display query, so a failing query cannot stop a floating open.
  if (floating) return open_floating();

  auto displays = app.displays();
  if (!displays.ok()) return displays.error();

  const bool is_projector = label == "projector";
  DisplayChoiceInput input;
  input.main_pos = main_window_display(app);
  // The projector's own display must not count as taken, or opening it again with that display's
  // index would be refused.
  if (!is_projector) input.projector_pos = covering_display_of(app, "projector");
  input.occupied = occupied_display_positions(app, open_output_labels(app), label);
  input.monitor_index = monitor_index;
  input.is_projector = is_projector;
  input.displays = std::move(*displays);

  auto chosen_index = choose_output_display(input);
  if (!chosen_index) return open_floating();
  const shell::DisplayDescription chosen = input.displays[*chosen_index];

  // Runs before the projector is placed. A failure returns at once: the projector isn't opened,
  // while outputs already floated are not put back.
  if (is_projector) {
    for (const std::string& other : open_output_labels(app)) {
      if (!displaced_by_projector(other)) continue;
      // An output that covers nothing yields none, which never equals a position, so it is left
      // alone.
      if (covering_display_of(app, other) == chosen.position) {
        LUMENARK_RETURN_IF_ERROR(open_floating_output(app, other, follow_ups));
      }
    }
  }

  std::string place = display_place(chosen);
  LUMENARK_RETURN_IF_ERROR(open_output_on_display(app, label, output->url, output->title, chosen, follow_ups));
  return place;
}

void close_window_by_label(shell::App& app, const std::string& label) {
  if (shell::WindowPtr window = app.get_window(label)) (void)window->close();
}

}  // namespace lumenark::outputs
