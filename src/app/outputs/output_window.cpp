#include "app/outputs/output_window.h"

#include <limits>
#include <string_view>

namespace lumenark::outputs {

std::optional<std::uint32_t> parse_stage_screen_number(const std::string& label) {
  constexpr std::string_view kPrefix = "stage-";
  if (label.size() <= kPrefix.size() || label.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  std::string_view rest(label);
  rest.remove_prefix(kPrefix.size());
  if (rest == "+" || rest == "-") return std::nullopt;
  // One leading plus is tolerated; a minus is left in place and fails the digit test below.
  if (rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (value < 2 || value > 6) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<OutputWindowSpec> output_window_spec(const std::string& label) {
  if (auto n = parse_stage_screen_number(label)) {
    // The label goes into the page address as written, so the page reads back its own label.
    return OutputWindowSpec{"/?mode=stage&screen=" + label, "Lumenark - Stage Display " + std::to_string(*n),
                            1280, 720};
  }
  if (label == "stage") return OutputWindowSpec{"/?mode=stage", "Lumenark - Stage Display", 1280, 720};
  if (label == "musician") return OutputWindowSpec{"/?mode=musician", "Lumenark - Musician Chords", 1024, 768};
  if (label == "projector") return OutputWindowSpec{"/?mode=projector", "Lumenark - Audience", 1280, 720};
  if (label == "broadcast") return OutputWindowSpec{"/?mode=broadcast", "Lumenark - Broadcast", 1280, 720};
  return std::nullopt;
}

bool is_output_label(const std::string& label) { return output_window_spec(label).has_value(); }

}  // namespace lumenark::outputs
