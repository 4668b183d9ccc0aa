#include "program/program_commands.h"

#include "program/program_feed.h"

namespace lumenark::program {

Status register_program_commands(app::CommandRegistry& registry) {
  // Neither direction touches the consumer count: "off" stops the capture even under consumers.
  LUMENARK_RETURN_IF_ERROR(registry.add("program_feed", [](shell::App& app, std::string label, bool on) {
    if (on) {
      ensure_program_feed(app, label);
    } else {
      stop_program_feed();
    }
    return program_status_object();
  }));
  LUMENARK_RETURN_IF_ERROR(registry.add("program_status", [] { return program_status_object(); }));
  LUMENARK_RETURN_IF_ERROR(
      registry.add("output_held", [](std::string label) { return shell::Json(is_held_output(label)); }));
  return ok_status();
}

}  // namespace lumenark::program
