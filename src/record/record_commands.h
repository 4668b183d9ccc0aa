// The seven recorder commands, all on the main thread: record_start, record_status, record_stop,
// record_reveal, record_default_folder, record_unfinished and record_dismiss_unfinished.
#pragma once

#include "app/command_table.h"

namespace lumenark::record {

[[nodiscard]] Status register_record_commands(app::CommandRegistry& registry);

}  // namespace lumenark::record
