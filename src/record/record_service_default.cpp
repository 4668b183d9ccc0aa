// The recorder services for binaries built without the recorder (the monitor's ThreadSanitizer test):
// there is never a recording, so nothing to stop and nothing running. The program links record_session.cpp.
#include "record/record_service.h"

namespace lumenark::record {

bool request_recording_stop() { return false; }

bool recording_running() { return false; }

}  // namespace lumenark::record
