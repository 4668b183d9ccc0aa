/*
 * Registers the three NDI commands, each a thin lambda over a function in ndi_sender, and returns
 * at the first registration that fails, leaving the later ones unadded.
 */
#include "ndi/ndi_commands.h"

#include "ndi/ndi_sender.h"

namespace lumenark::ndi {

Status register_ndi_commands(app::CommandRegistry& registry) {
  LUMENARK_RETURN_IF_ERROR(registry.add("ndi_start", [](shell::App& app, std::string label, std::string name) {
    return ndi_start(app, label, name);
  }));
  LUMENARK_RETURN_IF_ERROR(registry.add("ndi_stop", [] { return ndi_stop(); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("ndi_status", [] { return ndi_sender_status(); }));
  return ok_status();
}

}  // namespace lumenark::ndi
