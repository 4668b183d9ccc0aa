// Which display an output goes to, the lookups behind that choice (which windows are outputs, which
// display each one covers), and the open and close commands built on them. Everything is read afresh
// from the shell at each call; nothing is remembered between calls.
//
// Called from command tasks (window queries are posted to the main thread and waited for) and, for
// the lookups, from the main thread too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/outputs/follow_up.h"
#include "base/result.h"
#include "shell/shell.h"

namespace lumenark::outputs {

// Labels of every open window that is an output, in ascending byte order.
std::vector<std::string> open_output_labels(shell::App& app);

// The position of the display that output `label` covers: present only when the window exists, is
// visible, is full screen and knows its display. Failed queries answer none.
std::optional<shell::PhysicalPosition> covering_display_of(shell::App& app, const std::string& label);

// As covering_display_of, with that display's scale factor; screen capture uses it to refuse a
// display that shows an output.
std::optional<std::pair<shell::PhysicalPosition, double>> covering_display_entry(shell::App& app,
                                                                                 const std::string& label);

// The display of window `main`, else the primary display, else none.
std::optional<shell::PhysicalPosition> main_window_display(shell::App& app);

// Displays covered by `labels` other than `own_label`, in label order (duplicates kept).
std::vector<shell::PhysicalPosition> occupied_display_positions(shell::App& app,
                                                                const std::vector<std::string>& labels,
                                                                const std::string& own_label);

// What the choice is made from, gathered from the shell by open_output_window.
struct DisplayChoiceInput {
  std::vector<shell::DisplayDescription> displays;
  std::optional<shell::PhysicalPosition> main_pos;
  std::optional<shell::PhysicalPosition> projector_pos;  // none when the projector itself is opened
  std::vector<shell::PhysicalPosition> occupied;
  std::optional<std::uint64_t> monitor_index;
  bool is_projector = false;
};

// The index into `displays` of the chosen display, none to open floating. An explicit index is only
// refused for the main window's and the projector's display; without one the first free display is
// taken, and the projector falls back to any display but the main window's.
std::optional<std::size_t> choose_output_display(const DisplayChoiceInput& input);

// The place text of a display: its name (an empty name stays empty), else "External display".
std::string display_place(const shell::DisplayDescription& display);

// open_output_window: answers the place ("floating", a display name, "External display") or an
// error text ("Unknown output: <label>", the shell's display error, an opening's failure).
Result<std::string> open_output_window(shell::App& app, const std::string& label,
                                       std::optional<std::uint64_t> monitor_index, bool floating,
                                       FollowUps& follow_ups = thread_follow_ups());

// Asks the window with that label, if any, to close; never fails and waits for nothing.
void close_window_by_label(shell::App& app, const std::string& label);

}  // namespace lumenark::outputs
