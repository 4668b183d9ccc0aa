// The output labels and what each one opens: page, title and default size. Pure functions, callable
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumenark::outputs {

struct OutputWindowSpec {
  std::string url;    // page of the front end, e.g. "/?mode=projector"
  std::string title;  // window title
  double width = 0;   // default inner size, logical pixels
  double height = 0;
  bool operator==(const OutputWindowSpec&) const = default;
};

// Smallest inner size of a floating output window, logical pixels.
inline constexpr double kFloatingMinWidth = 480;
inline constexpr double kFloatingMinHeight = 270;

// The N of an extra stage display "stage-N" (2..6). "stage-+3" and "stage-03" give 3; "stage-1",
// "stage-7", "stage-", "stage--2" and "stage-2x" give none.
std::optional<std::uint32_t> parse_stage_screen_number(const std::string& label);

// The page, title and default size of an output label; none for any other label (also `main` and
// `browser`).
std::optional<OutputWindowSpec> output_window_spec(const std::string& label);

// True for the output labels: the ones output_window_spec knows.
bool is_output_label(const std::string& label);

}  // namespace lumenark::outputs
