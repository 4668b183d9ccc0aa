// Plugs the output-window and system-information command bodies into the command table. Called once
// at start-up, before the shell is built.
#pragma once

#include "app/command_table.h"
#include "base/result.h"

namespace lumenark::outputs {

Status register_outputs_commands(app::CommandRegistry& registry);

}  // namespace lumenark::outputs
