// The RTMP publisher's commands: rtmp_start, rtmp_status and rtmp_stop (main thread).
#pragma once

#include "app/command_table.h"

namespace lumenark::rtmp {

// Also ignores SIGPIPE for the process: a server that goes away must not end the program.
[[nodiscard]] Status register_rtmp_commands(app::CommandRegistry& registry);

}  // namespace lumenark::rtmp
