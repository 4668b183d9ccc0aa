/*
 * Carries out the output-window and system-information commands by passing their arguments on and
 * wrapping what comes back as ordered JSON. Where a called function reports an error, that error
 * is returned in place of an answer. Commands that only ask for something to be done answer JSON
 * null.
 */
#include "app/outputs/commands.h"

#include "app/outputs/display_choice.h"
#include "app/outputs/fullscreen.h"
#include "app/outputs/system_info.h"

namespace lumenark::outputs {

Result<AnswerJson> cmd_open_output_window(shell::App& app, const std::string& label,
                                          std::optional<std::uint64_t> monitor_index, std::optional<bool> floating) {
  // An absent `floating` counts as false, so the request goes through the choice of a display; the
  // place can still come back as "floating" when no display suits.
  LUMENARK_ASSIGN_OR_RETURN(std::string place, open_output_window(app, label, monitor_index, floating.value_or(false)));
  return AnswerJson(place);
}

Result<AnswerJson> cmd_close_output_window(shell::App& app, const std::string& label) {
  // Null is answered whether or not such a window existed, so it doesn't prove that the window is
  // gone.
  close_window_by_label(app, label);
  return AnswerJson(nullptr);
}

Result<AnswerJson> cmd_close_projector_window(shell::App& app) {
  close_window_by_label(app, "projector");
  return AnswerJson(nullptr);
}

Result<AnswerJson> cmd_output_fullscreen_toggle(shell::App& app, shell::Window& window) {
  LUMENARK_ASSIGN_OR_RETURN(bool covering, toggle_output_fullscreen(app, window));
  return AnswerJson(covering);
}

Result<AnswerJson> cmd_output_fills_display(shell::Window& window) { return AnswerJson(window_fills_display(window)); }

Result<AnswerJson> cmd_open_outputs(shell::App& app) {
  // Starting from an array keeps the answer `[]` when no output is open; a default-constructed
  // value would be null.
  AnswerJson list = AnswerJson::array();
  for (const OpenOutput& output : open_outputs(app)) list.push_back(to_json(output));
  return list;
}

Result<AnswerJson> cmd_is_projector_open(shell::App& app) { return AnswerJson(projector_window_exists(app)); }

Result<AnswerJson> cmd_set_titlebar_shown(shell::App& app, const std::string& label, bool shown) {
  set_titlebar_shown(app, label, shown);
  return AnswerJson(nullptr);
}

Result<AnswerJson> cmd_get_available_monitors(shell::App& app) {
  LUMENARK_ASSIGN_OR_RETURN(auto displays, available_monitors_info(app));
  AnswerJson list = AnswerJson::array();
  for (const DisplayInfo& info : displays) list.push_back(to_json(info));
  return list;
}

Result<AnswerJson> cmd_get_local_ip() {
  AnswerJson list = AnswerJson::array();
  for (const std::string& address : local_ipv4_addresses()) list.push_back(address);
  return list;
}

Result<AnswerJson> cmd_get_system_info() { return to_json(system_info()); }

Result<AnswerJson> cmd_system_memory_gb() { return AnswerJson(total_memory_gb()); }

}  // namespace lumenark::outputs
