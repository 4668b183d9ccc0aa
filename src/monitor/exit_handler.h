// The run-event handler that start-up gives the shell's event loop. It acts on Exit only: it stops the
// audio monitor (waiting up to 2 s for its thread), then gives a running recording up to 5 s to
// finish its file, asking every 20 ms whether it still runs. Other outputs end with the process.
//
// Threads: the shell calls it on the main thread; while it waits the loop serves nothing, so the
// recorder must be able to finish without the main thread.
#pragma once

#include <chrono>
#include <functional>

#include "shell/shell.h"

namespace lumenark::monitor {

inline constexpr std::chrono::milliseconds kRecordingExitWait{5000};
inline constexpr std::chrono::milliseconds kRecordingExitPoll{20};

// The services Exit uses; tests put fakes (and a fake clock) in their place.
struct ExitServices {
  std::function<void()> stop_audio_monitor;
  std::function<bool()> request_recording_stop;  // false when there is no recording
  std::function<bool()> recording_running;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep_for;
};

// The monitor's and the recorder's own services and the steady clock.
ExitServices default_exit_services();

// Handles one run event with `services`.
void handle_run_event(const shell::RunEvent& event, const ExitServices& services);

// Handles one run event with the default services.
void on_run_event(shell::App& app, const shell::RunEvent& event);

}  // namespace lumenark::monitor
