/*
 * Decides what live pictures a viewer may ask for and prepares the sound sent to one. A frame
 * query is parsed into a ref, a hint and a seen number, and refs and hints are checked against the
 * strings stored in live_refs under state_mutex. For sound, a tick trims the consumer's queue,
 * takes what is left and converts it to bytes, while the schedule is computed from time points
 * alone.
 */
#include "cast/live_feed.h"

#include <algorithm>
#include <cmath>
#include <charconv>

#include "cast/cast_protocol.h"
#include "cast/cast_routes.h"

namespace lumenark::cast {
namespace {

void collect_strings(const Json& value, std::unordered_set<std::string>& out) {
  if (value.is_string()) {
    out.insert(value.get_ref<const std::string&>());
  } else if (value.is_object() || value.is_array()) {
    for (const Json& item : value) collect_strings(item, out);
  }
}

}  // namespace

std::variant<camera::LiveFrameQuery, std::string> parse_live_target(std::string_view query) {
  camera::LiveFrameQuery target;
  bool has_ref = false, has_hint = false, has_seen = false;
  for (auto& [key, value] : query_pairs(query)) {
    bool* seen_before = key == protocol::kRef    ? &has_ref
                        : key == protocol::kHint ? &has_hint
                        : key == protocol::kSeen ? &has_seen
                                                 : nullptr;
    // Unknown keys are skipped, even when repeated.
    if (seen_before == nullptr) continue;
    if (*seen_before) return "Failed to deserialize query string: duplicate field `" + key + "`";
    *seen_before = true;
    if (key == protocol::kRef) {
      target.ref = std::move(value);
    } else if (key == protocol::kHint) {
      target.hint = std::move(value);
    } else {
      const char* end = value.data() + value.size();
      auto [stop, ec] = std::from_chars(value.data(), end, target.seen);
      // Parsing stops at the first character that is no digit, so "12x" fails on stop != end; a
      // number too large for the field fails on ec.
      if (value.empty() || ec != std::errc() || stop != end) {
        return "Failed to deserialize query string: seen: invalid digit found in string";
      }
    }
  }
  if (!has_ref) return std::string("Failed to deserialize query string: missing field `ref`");
  return target;
}

std::unordered_set<std::string> string_values(const Json& state) {
  std::unordered_set<std::string> values;
  collect_strings(state, values);
  return values;
}

bool is_published_live_ref(CastShared& shared, const std::string& ref) {
  std::lock_guard lock(shared.state_mutex);
  // While live_refs holds no set, every ref is refused.
  return shared.live_refs && shared.live_refs->contains(ref);
}

std::string published_hint(CastShared& shared, std::string hint) {
  if (hint.empty() || !is_published_live_ref(shared, hint)) return {};
  return hint;
}

std::string pcm_f32_to_i16(std::span<const float> samples) {
  std::string out(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float s = samples[i];
    // NaN is replaced before the clamp, which would not turn it into a number; converting NaN to
    // an integer is undefined.
    const float scaled = (std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f)) * 32767.0f;
    // Halves away from zero; the float product is exact in double, so adding the half is too.
    const double d = scaled;
    // The cast cuts toward zero, so the half is added with the sample's sign: 0.5 scales to
    // 16383.5 and becomes 16384, -0.5 becomes -16384.
    const auto value = static_cast<std::int32_t>(d + (d < 0 ? -0.5 : 0.5));
    const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(value, -32768, 32767)));
    out[2 * i] = static_cast<char>(bits & 0xFF);
    out[2 * i + 1] = static_cast<char>(bits >> 8);
  }
  return out;
}

std::string sound_tick(const audio::AudioConsumer& consumer) {
  const std::uint64_t queued = audio::audio_consumer_frames(consumer);
  // With 30,000 frames queued, 25,200 are discarded; at exactly 24,000 nothing is.
  if (queued > protocol::kSoundMaxFrames) audio::audio_consumer_discard(consumer, queued - protocol::kSoundKeepFrames);
  std::vector<float> samples = audio::audio_consumer_take(consumer, protocol::kSoundMaxFrames);
  return pcm_f32_to_i16(samples);
}

std::chrono::steady_clock::time_point next_sound_tick(std::chrono::steady_clock::time_point start,
                                                      std::chrono::steady_clock::time_point due,
                                                      std::chrono::steady_clock::time_point now) {
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(protocol::kSoundTick);
  auto next = due + period;
  if (next > now) return next;
  // Whole periods are counted from start, so lateness never shifts the grid: with 20 ms periods
  // and now at 75 ms, 75 / 20 gives 3 and the next tick is at 80 ms.
  return start + ((now - start) / period + 1) * period;
}

}  // namespace lumenark::cast
