// The screen commands: access is always granted; listing and frames wait, so they run on the
// blocking pool and leave the command task's worker free.
#include "screen/screen_sources.h"

namespace lumenark::screen {

Status register_screen_commands(app::CommandRegistry& registry) {
  LUMENARK_RETURN_IF_ERROR(registry.add("screen_access", [](bool) { return shell::Json(true); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("screen_sources", [](shell::App& app) {
    shell::App* held = &app;
    return app::on_blocking_pool([held]() -> shell::InvokeResponse {
      Result<shell::Json> sources = screen_sources(*held);
      if (!sources.ok()) return shell::InvokeResponse::of_error(sources.message());
      return shell::InvokeResponse::of_json(std::move(sources).value());
    });
  }));
  LUMENARK_RETURN_IF_ERROR(registry.add(
      "screen_frame", [](shell::App& app, std::string source, std::string hint, std::uint64_t seen) {
        shell::App* held = &app;
        return app::on_blocking_pool([held, source = std::move(source), hint = std::move(hint), seen] {
          Result<std::vector<std::uint8_t>> frame = screen_capture_start(*held, source, hint, seen);
          if (!frame.ok()) return shell::InvokeResponse::of_error(frame.message());
          return shell::InvokeResponse::of_bytes(std::move(frame).value());
        });
      }));
  return ok_status();
}

}  // namespace lumenark::screen
