// Live pictures and sound for viewers, the parts that need no socket: the /live/frame query and
// the rule that only sources the console shows are given out, and the sound ticks (schedule, trimming, 16-bit conversion). The routes themselves
// are in waiting_routes.h and viewer_sessions.cpp. Any thread; each function takes at most one CastShared lock briefly.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "audio/audio_bus.h"
#include "camera/live_frame.h"
#include "cast/cast_json.h"
#include "cast/cast_state.h"

namespace lumenark::cast {

// The query of /live/frame: `ref` required, `hint` (default empty), `seen` (default 0, unsigned
// decimal). A missing ref, one of the three keys given twice or an unusable seen answers the text
// of the 400 refusal.
std::variant<camera::LiveFrameQuery, std::string> parse_live_target(std::string_view query);

// Every string value anywhere in `state` (object keys are not values).
std::unordered_set<std::string> string_values(const Json& state);
// Whether `ref` is byte for byte one of the string values of the console's last published state.
bool is_published_live_ref(CastShared& shared, const std::string& ref);
// The viewer's window hint when the console's last published state holds that same text, else the
// empty hint: a window found by its label alone must be one the operator put on the live state.
std::string published_hint(CastShared& shared, std::string hint);

// Each float sample as a signed 16-bit little-endian integer: clamped to -1..1, times 32767, rounded
// half away from zero; NaN is 0. Two bytes a sample.
std::string pcm_f32_to_i16(std::span<const float> samples);

// One tick of a sound socket: a queue of more than 24,000 frames is cut to its newest 4,800, then up
// to 24,000 frames are taken and converted. Empty when nothing was queued.
std::string sound_tick(const audio::AudioConsumer& consumer);

// The tick after the one due at `due` of a schedule begun at `start`: one period later, or, when
// that has passed by `now`, the first period boundary after `now` (missed ticks are skipped).
std::chrono::steady_clock::time_point next_sound_tick(std::chrono::steady_clock::time_point start,
                                                      std::chrono::steady_clock::time_point due,
                                                      std::chrono::steady_clock::time_point now);

}  // namespace lumenark::cast
