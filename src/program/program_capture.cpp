#include "program/program_capture.h"

namespace lumenark::program {

void program_capture_loop(shell::App& app, const std::string& label, std::shared_ptr<ProgramFeed> feed) {
  set_held_output(app, label, true);
  program_feed_ended(feed);
  set_held_output(app, label, false);
}

void apply_output_held(shell::App& app, const std::string& label, bool held) {}
void apply_output_held_extra(shell::App& app, const std::string& label) {}
void force_window_path_failure(std::optional<std::string> error_text) {}

}  // namespace lumenark::program
