// The audio bus: carries the program sound that the front end pushes (interleaved stereo f32 at
// 48 kHz) to every native reader. Each reader owns its queue (`AudioConsumer`, a shared handle); the
// bus keeps only weak references and prunes dead ones on the next push, so readers never unregister.
//
// Threads: `audio_push` runs on the main thread; readers call the consumer operations from their own
// threads. Locks: the bus lock, then one consumer lock (only the push holds both); the reader
// operations take only their queue's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"

namespace lumenark::audio {

// Frames a second of everything on the bus.
inline constexpr std::uint32_t BUS_SAMPLE_RATE = 48000;
// Samples a queue holds at most after a push (96,000 frames, 2 seconds).
inline constexpr std::size_t kConsumerCapacitySamples = 192000;

// One reader's queue. Create it with `audio_consumer_new`; drop the handle to leave the bus.
class AudioQueue {
 public:
  AudioQueue();
  AudioQueue(const AudioQueue&) = delete;
  AudioQueue& operator=(const AudioQueue&) = delete;

 private:
  friend std::uint64_t audio_consumer_frames(const std::shared_ptr<AudioQueue>&);
  friend std::vector<float> audio_consumer_take(const std::shared_ptr<AudioQueue>&, std::uint64_t);
  friend void audio_consumer_discard(const std::shared_ptr<AudioQueue>&, std::uint64_t);
  friend bool audio_consumer_push(const std::weak_ptr<AudioQueue>&, std::span<const float>);

  // Even number of samples that a take or discard of `frames` removes. REQUIRES: mutex_ held.
  std::size_t removable_samples(std::uint64_t frames) const;
  // Moves the `count` oldest samples to `out` (when given) and drops them. REQUIRES: mutex_ held.
  void pop_front(std::size_t count, float* out);
  // Appends at the back. REQUIRES: mutex_ held, size_ + samples.size() <= capacity.
  void push_back(std::span<const float> samples);

  mutable std::mutex mutex_;
  // A ring of kConsumerCapacitySamples slots, allocated once; guarded by mutex_.
  std::vector<float> ring_;
  std::size_t head_ = 0;  // index of the oldest sample
  std::size_t size_ = 0;
};

using AudioConsumer = std::shared_ptr<AudioQueue>;

// Registers a new, empty queue at the end of the bus and returns the reader's strong handle.
// Removes no dead entries.
AudioConsumer audio_consumer_new();

// Queued samples divided by 2, rounded down.
std::uint64_t audio_consumer_frames(const AudioConsumer& consumer);

// Removes and returns the oldest min(2 * frames, queued rounded down to even) samples, oldest first.
std::vector<float> audio_consumer_take(const AudioConsumer& consumer, std::uint64_t frames);

// Removes what `audio_consumer_take` would return, without returning it.
void audio_consumer_discard(const AudioConsumer& consumer, std::uint64_t frames);

// Appends `samples` to one bus entry and applies the queue bound. Answers false when the entry is
// dead (its reader has dropped the queue). Used by `audio_push` only.
bool audio_consumer_push(const std::weak_ptr<AudioQueue>& entry, std::span<const float> samples);

// Decodes a body of little-endian f32 samples (a 0 to 3 byte tail is ignored) and appends them to
// every live queue, pruning dead entries. Never fails.
void audio_push(std::span<const std::uint8_t> body);

// The body of the `audio_push` command: raw bytes are pushed (answer null); a JSON payload is
// refused with "audio_push takes the samples as raw bytes" and touches nothing.
Result<shell::Json> audio_push_command(const shell::Payload& payload);

// Number of entries on the bus, live or dead (for tests and diagnostics).
std::size_t audio_bus_entry_count();

}  // namespace lumenark::audio
