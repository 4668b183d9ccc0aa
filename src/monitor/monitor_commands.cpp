#include "monitor/monitor_commands.h"

#include "audio/audio_bus.h"
#include "monitor/monitor.h"

namespace lumenark::monitor {
namespace {

// The shell's JSON objects keep their keys sorted; the page reads the answers by key. Device names
// come from the system and need not be UTF-8: bad bytes are replaced rather than failing the answer.
shell::Json to_shell_json(const OrderedJson& json) {
  return shell::Json::parse(json.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

}  // namespace

Status register_audio_commands(app::CommandRegistry& registry) {
  LUMENARK_RETURN_IF_ERROR(registry.add("audio_push", [](const app::CommandRequest& request) -> Result<shell::Json> {
    return audio::audio_push_command(request.payload);
  }));
  LUMENARK_RETURN_IF_ERROR(registry.add("audio_monitor_outputs", []() -> Result<shell::Json> {
    LUMENARK_ASSIGN_OR_RETURN(std::vector<OutputDevice> devices, list_output_devices());
    OrderedJson list = OrderedJson::array();
    for (const OutputDevice& device : devices) list.push_back(device.to_json());
    return to_shell_json(list);
  }));
  LUMENARK_RETURN_IF_ERROR(registry.add(
      "audio_monitor_start", [](std::optional<std::string> device_id, std::optional<float> volume) -> Result<shell::Json> {
        LUMENARK_ASSIGN_OR_RETURN(MonitorStatus status, start_audio_monitor(device_id, volume));
        return to_shell_json(status.to_json());
      }));
  LUMENARK_RETURN_IF_ERROR(registry.add("audio_monitor_stop", [] { stop_audio_monitor(); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("audio_monitor_volume", [](float volume) { set_monitor_volume(volume); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("audio_monitor_status", []() -> shell::Json {
    return to_shell_json(monitor_status().to_json());
  }));
  return ok_status();
}

}  // namespace lumenark::monitor
