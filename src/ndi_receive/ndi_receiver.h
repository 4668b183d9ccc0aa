// Receivers: one per watched NDI source, each with one detached thread that connects through the
// runtime, turns pictures into JPEG live-frame answers and sound into 48 kHz stereo, but only while
// somebody asked for them in the last 3 s, and ends by itself 3 s after the last call. Camera moves
// for the source go through the same receiver.
//
// Threads: the operations below block their caller (up to 1.5 s for a picture, 100 ms for sound) and
// run on the blocking pool, any number at once. Locks: the registry mutex only for lookup, insertion,
// thread start and removal; within a receiver no two of its mutexes are held together; waiters are
// woken after the mutex is released. The receive thread destroys its instance only under the instance
// mutex after clearing it, so a camera call never uses a destroyed instance.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ndi_receive/ndi_api.h"
#include "visca/ptz_move.h"

namespace lumenark::ndi_receive {

inline constexpr char kRuntimeMissing[] = "The NDI runtime isn't installed on this computer";
inline constexpr char kNameUnusable[] = "That NDI source's name can't be used";
inline constexpr char kCouldNotOpen[] = "NDI couldn't open that source";

// The most sound a receiver keeps: 48,000 floats, half a second of stereo.
inline constexpr std::size_t kSoundQueueFloats = 48000;

using Clock = std::chrono::steady_clock;

// The newest picture (or error) of one source. Every post adds 1 to `sequence`.
struct FrameSlot {
  std::mutex mutex;
  std::condition_variable posted;
  std::uint64_t sequence = 0;         // guarded by mutex
  std::vector<std::uint8_t> jpeg;     // guarded by mutex
  std::optional<std::string> error;   // guarded by mutex; a posted picture clears it
};

// The receiver's sound, 48 kHz interleaved stereo, and the resampler's carry between input frames.
struct SoundState {
  std::deque<float> queue;
  std::optional<Clock::time_point> last_request;
  double resample_position = 0.0;
  float last_left = 0.0f;
  float last_right = 0.0f;
};

// The sound rates a receiver takes; a source outside them is not resampled (a 1 Hz frame would make
// 48,000 samples of each of its own).
inline constexpr std::int32_t kLowestSoundRate = 8000;
inline constexpr std::int32_t kHighestSoundRate = 384000;

// Appends one planar input frame (channel 0 left; channel 1, or channel 0 again for mono, right) at
// 48 kHz, linearly resampled from any other rate, dropping the oldest floats beyond the bound as it
// goes, so the queue never holds more than kSoundQueueFloats. Answers false, adding nothing, for a
// rate outside kLowestSoundRate..kHighestSoundRate (zero included).
// REQUIRES: frame has >= 1 channel, >= 1 sample, data.
bool append_sound_frame(SoundState& sound, const ndi_api::AudioFrame& frame);

struct NdiReceiver {
  explicit NdiReceiver(std::string source_name);
  NdiReceiver(const NdiReceiver&) = delete;
  NdiReceiver& operator=(const NdiReceiver&) = delete;

  const std::string name;
  FrameSlot slot;

  std::mutex instance_mutex;
  ndi_api::Instance instance = nullptr;  // guarded by instance_mutex; set once connected

  std::mutex touch_mutex;
  Clock::time_point last_touched;        // guarded by touch_mutex
  Clock::time_point last_frame_request;  // guarded by touch_mutex

  std::mutex sound_mutex;
  std::condition_variable sound_appended;
  SoundState sound;  // guarded by sound_mutex
};

// The receiver of `name`, made and started when there is none; touches it.
std::shared_ptr<NdiReceiver> receiver_for(const std::string& name);

// The FrameAnswer of the source's newest picture newer than `seen`, waiting up to 1.5 s; the slot's
// error text instead when it holds one.
[[nodiscard]] Result<std::vector<std::uint8_t>> latest_frame(const std::string& name, std::uint64_t seen);

// The sound queued since the last call as little-endian f32, interleaved stereo at 48 kHz; within 3 s
// of the previous call it waits up to 100 ms for 20 ms of sound. "missing" without a runtime.
[[nodiscard]] Result<std::vector<std::uint8_t>> take_audio(const std::string& name);

// Whether the source takes camera control; false without a runtime, its camera group or a connection.
bool ptz_supported(const std::string& name);
// Hands `order` to the source with the runtime's limits (pan negated); the runtime's answer, or false.
bool ptz_move(const std::string& name, const visca::PtzMove& order);

// Posts a picture (clears the error) or an error text to `slot` and wakes its waiters.
void post_frame(FrameSlot& slot, Result<std::vector<std::uint8_t>> outcome);

// Removes `receiver` from the registry if it is still the one registered under its name.
void forget_receiver(const std::shared_ptr<NdiReceiver>& receiver);

// The receive thread's body.
void receive_loop(std::shared_ptr<NdiReceiver> receiver);

// Whether a receiver is registered under `name` (for tests and diagnostics).
bool receiver_registered(const std::string& name);

}  // namespace lumenark::ndi_receive
