// The program feed's commands: program_feed and program_status (tasks) and output_held (main thread).
#pragma once

#include "app/command_table.h"

namespace lumenark::program {

[[nodiscard]] Status register_program_commands(app::CommandRegistry& registry);

}  // namespace lumenark::program
