#include "app/startup_owners.h"

// Each owner module adds its header and one line below, and its library to lumenark_app_owners.

namespace lumenark::app {

Status register_owner_commands(CommandRegistry& registry) {
  // LUMENARK_RETURN_IF_ERROR(outputs::register_output_commands(registry));
  return ok_status();
}

}  // namespace lumenark::app
