/*
 * Binds twelve command names to lambdas whose parameters are the arguments the command takes. A
 * lambda calls its cmd_ function and passes the result through channel(), so a success reaches the
 * registry as shell JSON and a failure as the command's own error. Registration runs in sequence
 * and ends at the first add that fails, handing that status to the caller.
 */
#include "app/outputs/register.h"

#include "app/outputs/commands.h"

namespace lumenark::outputs {
namespace {

// The channel carries the shell's JSON type, which keeps keys sorted rather than in answer order.
Result<shell::Json> channel(Result<AnswerJson> answer) {
  // The error has to be returned first, since a failed Result holds no value to dereference.
  if (!answer.ok()) return answer.error();
  return shell::Json(*answer);
}

}  // namespace

Status register_outputs_commands(app::CommandRegistry& registry) {
  // Names added before a failing add are not taken back here, so the registry can be left partly
  // filled. The two optional parameters let a caller send the label alone.
  LUMENARK_RETURN_IF_ERROR(registry.add(
      "open_output_window",
      [](shell::App& app, std::string label, std::optional<std::uint64_t> monitor_index, std::optional<bool> floating) {
        return channel(cmd_open_output_window(app, label, monitor_index, floating));
      }));
  LUMENARK_RETURN_IF_ERROR(registry.add("close_output_window", [](shell::App& app, std::string label) {
    return channel(cmd_close_output_window(app, label));
  }));
  LUMENARK_RETURN_IF_ERROR(registry.add("close_projector_window",
                                        [](shell::App& app) { return channel(cmd_close_projector_window(app)); }));
  // Takes no label: the window itself arrives as a WindowPtr, chosen by the call and not by its
  // arguments.
  LUMENARK_RETURN_IF_ERROR(registry.add("output_fullscreen_toggle", [](shell::App& app, shell::WindowPtr window) {
    return channel(cmd_output_fullscreen_toggle(app, *window));
  }));
  LUMENARK_RETURN_IF_ERROR(registry.add(
      "output_fills_display", [](shell::WindowPtr window) { return channel(cmd_output_fills_display(*window)); }));
  LUMENARK_RETURN_IF_ERROR(
      registry.add("open_outputs", [](shell::App& app) { return channel(cmd_open_outputs(app)); }));
  LUMENARK_RETURN_IF_ERROR(
      registry.add("is_projector_open", [](shell::App& app) { return channel(cmd_is_projector_open(app)); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("set_titlebar_shown", [](shell::App& app, std::string label, bool shown) {
    return channel(cmd_set_titlebar_shown(app, label, shown));
  }));
  LUMENARK_RETURN_IF_ERROR(registry.add("get_available_monitors",
                                        [](shell::App& app) { return channel(cmd_get_available_monitors(app)); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("get_local_ip", [] { return channel(cmd_get_local_ip()); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("get_system_info", [] { return channel(cmd_get_system_info()); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("system_memory_gb", [] { return channel(cmd_system_memory_gb()); }));
  return ok_status();
}

}  // namespace lumenark::outputs
