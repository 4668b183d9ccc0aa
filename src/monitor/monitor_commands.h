// The command bodies of the audio bus and the monitor, registered in the command table:
// audio_push (main thread) and the five audio_monitor_* commands (tasks on the async runtime, where
// start and stop may block their worker for a few seconds).
#pragma once

#include "app/command_table.h"
#include "base/result.h"

namespace lumenark::monitor {

Status register_audio_commands(app::CommandRegistry& registry);

}  // namespace lumenark::monitor
