// The output library over PortAudio. A device is named by its host API's name in lower case, a
// colon and the device's name ("alsa:pulse"), since PortAudio's indices change as devices come and
// go. PortAudio has no default sample format or buffer-size range of its own: devices report f32,
// their default rate, at most two channels, and the frame counts that PortAudio's buffer adapter
// takes, so the monitor's 10 ms request (and its retry) runs on real devices too. PortAudio has no
// error callback either: an output underflow is reported as an underrun, and a stream that ends
// without being closed as a device that is no longer available.
//
// Threads: every PortAudio call but the stream callbacks is serialised on one process-wide lock.
#pragma once

#include <memory>

#include "monitor/output_library.h"

namespace lumenark::monitor {

// Frame counts per buffer that devices report as their range.
inline constexpr std::uint32_t kPortAudioMinBufferFrames = 16;
inline constexpr std::uint32_t kPortAudioMaxBufferFrames = 8192;

std::shared_ptr<OutputLibrary> make_portaudio_library();

}  // namespace lumenark::monitor
