/*
 * Passes pushed sound to any number of readers through bounded ring buffers. A push decodes the
 * bytes once, then walks the registered queues under the bus lock, appending to live ones and
 * squeezing out expired ones. Readers remove samples from the front of their own queue, and one
 * that falls behind loses its oldest samples.
 */
#include "audio/audio_bus.h"

#include <algorithm>
#include <bit>

namespace lumenark::audio {
namespace {

struct AudioBus {
  std::mutex mutex;
  std::vector<std::weak_ptr<AudioQueue>> entries;  // guarded by mutex; in registration order
};

AudioBus& bus() {
  // Leaving the object undestroyed means that threads still running during process exit never meet
  // a dead mutex.
  static AudioBus* instance = new AudioBus();  // lives as long as the process, never destroyed
  return *instance;
}

// Assembling the value byte by byte works for any host byte order and alignment: 00 00 80 3F gives
// 0x3F800000, which is 1.0f.
float decode_le_f32(const std::uint8_t* bytes) {
  std::uint32_t bits = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                       static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return std::bit_cast<float>(bits);
}

}  // namespace

// The whole room is reserved up front so that steady pushes never allocate.
AudioQueue::AudioQueue() : ring_(kConsumerCapacitySamples) {}

std::size_t AudioQueue::removable_samples(std::uint64_t frames) const {
  std::size_t even_queued = size_ & ~static_cast<std::size_t>(1);
  // Comparing in frames avoids doubling a huge request, which could overflow. With 7 samples
  // queued, 2 frames remove 4 samples, and 3 or more remove 6.
  if (frames >= even_queued / 2) return even_queued;
  return static_cast<std::size_t>(frames) * 2;
}

void AudioQueue::pop_front(std::size_t count, float* out) {
  // The run may wrap past the end of the ring. With head_ at 191998 and a count of 6, 2 samples
  // come from the end and 4 from the start, and head_ becomes 4.
  std::size_t first_run = std::min(count, ring_.size() - head_);
  if (out != nullptr) {
    std::copy_n(ring_.begin() + static_cast<std::ptrdiff_t>(head_), first_run, out);
    std::copy_n(ring_.begin(), count - first_run, out + first_run);
  }
  head_ = (head_ + count) % ring_.size();
  size_ -= count;
}

void AudioQueue::push_back(std::span<const float> samples) {
  // In a full ring the tail equals head_, just as in an empty one; size_ tells the two apart.
  std::size_t tail = (head_ + size_) % ring_.size();
  std::size_t first_run = std::min(samples.size(), ring_.size() - tail);
  std::copy_n(samples.begin(), first_run, ring_.begin() + static_cast<std::ptrdiff_t>(tail));
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first_run), samples.end(), ring_.begin());
  size_ += samples.size();
}

AudioConsumer audio_consumer_new() {
  // The ring is allocated before the bus lock is taken, so registration does not hold up a push
  // for that long.
  auto consumer = std::make_shared<AudioQueue>();
  std::lock_guard<std::mutex> lock(bus().mutex);
  bus().entries.push_back(consumer);
  return consumer;
}

std::uint64_t audio_consumer_frames(const AudioConsumer& consumer) {
  std::lock_guard<std::mutex> lock(consumer->mutex_);
  return consumer->size_ / 2;
}

std::vector<float> audio_consumer_take(const AudioConsumer& consumer, std::uint64_t frames) {
  std::lock_guard<std::mutex> lock(consumer->mutex_);
  // The count is worked out and used under one lock, so a push cannot change the queue in between.
  std::vector<float> taken(consumer->removable_samples(frames));
  consumer->pop_front(taken.size(), taken.data());
  return taken;
}

void audio_consumer_discard(const AudioConsumer& consumer, std::uint64_t frames) {
  std::lock_guard<std::mutex> lock(consumer->mutex_);
  consumer->pop_front(consumer->removable_samples(frames), nullptr);
}

bool audio_consumer_push(const std::weak_ptr<AudioQueue>& entry, std::span<const float> samples) {
  // The strong reference keeps the queue alive if its reader lets go during the push. It is
  // declared before the lock guard, so the mutex is unlocked before the queue can be destroyed.
  std::shared_ptr<AudioQueue> queue = entry.lock();
  if (!queue) return false;
  std::lock_guard<std::mutex> lock(queue->mutex_);
  // Appending everything and then dropping the oldest even count past the bound leaves the same
  // samples as dropping first; doing it in this order keeps the ring within its room.
  std::size_t total = queue->size_ + samples.size();
  std::size_t drop = 0;
  if (total > kConsumerCapacitySamples) {
    std::size_t excess = total - kConsumerCapacitySamples;
    drop = std::min(total, excess + (excess & 1));  // even, so left and right stay paired
  }
  // Old samples go first, and the rest of the drop comes off the front of the new ones. With
  // 191999 queued and 4 arriving, the excess of 3 becomes a drop of 4, leaving 191999. With 10
  // queued and 192100 arriving, all 10 go and the first 100 new samples are skipped.
  std::size_t drop_queued = std::min(drop, queue->size_);
  queue->pop_front(drop_queued, nullptr);
  queue->push_back(samples.subspan(drop - drop_queued));
  return true;
}

void audio_push(std::span<const std::uint8_t> body) {
  // Decoding happens before the bus lock is taken. A 10-byte body gives 2 samples; an empty one
  // gives none but still prunes the bus.
  std::vector<float> samples(body.size() / 4);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = decode_le_f32(body.data() + 4 * i);

  AudioBus& b = bus();
  std::lock_guard<std::mutex> lock(b.mutex);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < b.entries.size(); ++i) {
    if (!audio_consumer_push(b.entries[i], samples)) continue;
    // Live entries slide down over dead ones and keep their order: live, dead, live moves index 2
    // to index 1, and the resize then leaves 2.
    if (kept != i) b.entries[kept] = std::move(b.entries[i]);
    ++kept;
  }
  b.entries.resize(kept);
}

Result<shell::Json> audio_push_command(const shell::Payload& payload) {
  const auto* body = std::get_if<shell::Bytes>(&payload);
  if (body == nullptr) return fail("audio_push takes the samples as raw bytes");
  audio_push(*body);
  return shell::Json(nullptr);
}

std::size_t audio_bus_entry_count() {
  std::lock_guard<std::mutex> lock(bus().mutex);
  return bus().entries.size();
}

}  // namespace lumenark::audio
