// The cast service's command bodies for the command table: cast_start, cast_status, cast_stop,
// cast_set_pin, cast_publish, cast_put_media and cast_put_library. Called once at start-up, on the
// main thread.
#pragma once

#include "app/command_table.h"

namespace lumenark::cast {

[[nodiscard]] Status register_cast_commands(app::CommandRegistry& registry);

}  // namespace lumenark::cast
