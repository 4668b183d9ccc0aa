// The NDI source commands (ndi_sources, ndi_frame, ndi_audio, ndi_ptz_status, ndi_ptz) and
// ndi_runtime_once, the process's one hand-over of the runtime's paths to the receive side, which
// runs before the receive side is first used. Registering the commands also plugs the receivers into
// the live-frame resolver. The commands' work runs on the blocking pool, any number at once.
#pragma once

#include "app/command_table.h"

namespace lumenark::ndi_in {

// The first call hands the runtime's candidate paths to the receive side; concurrent first callers
// wait for it; later calls return at once.
void ndi_runtime_once();

Status register_ndi_source_commands(app::CommandRegistry& registry);

}  // namespace lumenark::ndi_in
