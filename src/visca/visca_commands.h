// The VISCA commands `visca_move` and `visca_status`: their arguments are read in the command task,
// their network work runs on the blocking pool.
#pragma once

#include "app/command_table.h"

namespace lumenark::visca {

Status register_visca_commands(app::CommandRegistry& registry);

}  // namespace lumenark::visca
