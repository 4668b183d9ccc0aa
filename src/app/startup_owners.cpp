#include "app/startup_owners.h"

#include "cast/cast_commands.h"

// Each owner module adds its header and one line below, and its library to lumenark_app_owners.

namespace lumenark::app {

Status register_owner_commands(CommandRegistry& registry) {
  // LUMENARK_RETURN_IF_ERROR(outputs::register_output_commands(registry));
  LUMENARK_RETURN_IF_ERROR(cast::register_cast_commands(registry));
  return ok_status();
}

}  // namespace lumenark::app
