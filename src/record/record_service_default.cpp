// Until the recorder exists there is never a recording: nothing to stop, nothing running.
#include "record/record_service.h"

namespace lumenark::record {

bool request_recording_stop() { return false; }

bool recording_running() { return false; }

}  // namespace lumenark::record
