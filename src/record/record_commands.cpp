/*
 * Binds recorder command names to the functions that do the work. Handlers return their answer
 * directly, except that revealing a file answers through a responder. Registration stops at the
 * first command the registry refuses, returning that status and leaving the later ones unadded.
 */
#include "record/record_commands.h"

#include "record/record_session.h"

namespace lumenark::record {

Status register_record_commands(app::CommandRegistry& registry) {
  LUMENARK_RETURN_IF_ERROR(registry.add(
      "record_start", [](shell::App& app, std::string label, std::string folder, std::string name,
                         std::uint32_t bitrate_kbps) { return start_recording(app, label, folder, name, bitrate_kbps); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("record_status", [] { return recording_status(); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("record_stop", [] { return stop_recording(); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("record_reveal", [](std::string path) {
    // The closure owns a copy of the path because it can run after the handler has returned; the
    // callback holds its own responder for the same reason.
    return app::Deferred{[path](shell::Responder responder) {
      reveal_recording(path, [responder](const Status& status) {
        status.ok() ? responder.resolve(nullptr) : responder.reject(status.message());
      });
    }};
  }));
  LUMENARK_RETURN_IF_ERROR(
      registry.add("record_default_folder", [](shell::App& app) { return default_recording_folder_value(app); }));
  LUMENARK_RETURN_IF_ERROR(
      registry.add("record_unfinished", [](shell::App& app) { return read_unfinished_recording(app); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("record_dismiss_unfinished", [](shell::App& app) {
    dismiss_unfinished_recording(app);
    return shell::Json(nullptr);
  }));
  return ok_status();
}

}  // namespace lumenark::record
