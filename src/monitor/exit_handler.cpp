#include "monitor/exit_handler.h"

#include <thread>

#include "monitor/monitor.h"
#include "record/record_service.h"

namespace lumenark::monitor {

ExitServices default_exit_services() {
  return ExitServices{
      [] { stop_audio_monitor(); },
      [] { return record::request_recording_stop(); },
      [] { return record::recording_running(); },
      [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
  };
}

void handle_run_event(const shell::RunEvent& event, const ExitServices& services) {
  // Exit requests are never cancelled: the shell decides when the loop ends.
  if (event.kind != shell::RunEventKind::kExit) return;

  services.stop_audio_monitor();

  if (!services.request_recording_stop()) return;
  const auto deadline = services.now() + kRecordingExitWait;
  while (services.recording_running()) {
    if (services.now() >= deadline) return;  // the marker file lets the next start repair it
    services.sleep_for(kRecordingExitPoll);
  }
}

void on_run_event(shell::App& app, const shell::RunEvent& event) { handle_run_event(event, default_exit_services()); }

}  // namespace lumenark::monitor
