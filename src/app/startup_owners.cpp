/*
 * Calls the registration function of one module after another on the same registry and passes the
 * first failure back to the caller. Its signature fits the register_commands hook of start-up,
 * where run_app turns such a failure into a fatal error.
 */
#include "app/startup_owners.h"

#include "monitor/monitor_commands.h"
#include "ndi/ndi_commands.h"
#include "ndi_in/ndi_source_commands.h"
#include "app/outputs/register.h"
#include "browser/browser_commands.h"
#include "cast/cast_commands.h"
#include "deck/deck_commands.h"
#include "program/program_commands.h"
#include "record/record_commands.h"
#include "camera/camera_commands.h"
#include "screen/screen_sources.h"
#include "visca/visca_commands.h"
#include "rtmp/rtmp_commands.h"
#include "search/search_commands.h"

// Each owner module adds its header and one line below, and its library to lumenark_app_owners.

namespace lumenark::app {

// A failure stops the sequence without undoing earlier calls. If the deck module fails, for
// example, monitor, outputs, cast and browser have already run and nothing from program onwards is
// called, so a registry from a failed call is only partly filled.
Status register_owner_commands(CommandRegistry& registry) {
  LUMENARK_RETURN_IF_ERROR(monitor::register_audio_commands(registry));
  LUMENARK_RETURN_IF_ERROR(outputs::register_outputs_commands(registry));
  LUMENARK_RETURN_IF_ERROR(cast::register_cast_commands(registry));
  LUMENARK_RETURN_IF_ERROR(browser::register_browser_commands(registry));
  LUMENARK_RETURN_IF_ERROR(deck::register_deck_commands(registry));
  LUMENARK_RETURN_IF_ERROR(program::register_program_commands(registry));
  LUMENARK_RETURN_IF_ERROR(record::register_record_commands(registry));
  LUMENARK_RETURN_IF_ERROR(screen::register_screen_commands(registry));
  LUMENARK_RETURN_IF_ERROR(camera::register_camera_commands(registry));
  LUMENARK_RETURN_IF_ERROR(visca::register_visca_commands(registry));
  LUMENARK_RETURN_IF_ERROR(rtmp::register_rtmp_commands(registry));
  LUMENARK_RETURN_IF_ERROR(ndi::register_ndi_commands(registry));
  LUMENARK_RETURN_IF_ERROR(ndi_in::register_ndi_source_commands(registry));
  LUMENARK_RETURN_IF_ERROR(search::register_search_commands(registry));
  return ok_status();
}

}  // namespace lumenark::app
