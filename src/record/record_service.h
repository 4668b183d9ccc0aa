// What the rest of the program asks of the recorder: stop the recording in its slot and tell whether
// it still runs. The exit handler uses these to let a recording finish its file. Any thread.
#pragma once

namespace lumenark::record {

// Sets the stop flag of the recording in the recorder's slot without waiting. Answers false when the
// slot holds no recording.
bool request_recording_stop();

// Whether the recording in the recorder's slot still runs; false when the slot holds none.
bool recording_running();

}  // namespace lumenark::record
