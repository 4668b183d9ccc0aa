// Fills the command registry with every owner module's bodies: one registration call per module.
#pragma once

#include "app/command_table.h"

namespace lumenark::app {

Status register_owner_commands(CommandRegistry& registry);

}  // namespace lumenark::app
