// The NDI output's commands: ndi_start, ndi_stop and ndi_status, on the main thread.
#pragma once

#include "app/command_table.h"

namespace lumenark::ndi {

Status register_ndi_commands(app::CommandRegistry& registry);

}  // namespace lumenark::ndi
