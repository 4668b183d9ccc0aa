// The live loop that runs while one connection publishes: about every 33 ms it reads what the
// server sent, encodes the newest program picture (waiting up to one pass for the capture's next
// one when there is nothing new; a late pass skips the ticks it missed), packs pictures and sound
// into FLV tag bodies,
// sends them, and every half second turns its records into the status measures.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_bus.h"
#include "encoder/aac_encoder.h"
#include "encoder/h264_encoder.h"
#include "encoder/sound_pump.h"
#include "rtmp/rtmp_connection.h"
#include "rtmp/rtmp_session.h"

namespace lumenark::rtmp {

inline constexpr std::uint8_t kAacSequenceHeader[4] = {0xAF, 0x00, 0x11, 0x90};

std::vector<std::uint8_t> avc_sequence_header(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps);
std::vector<std::uint8_t> flv_video_tag_header(std::span<const std::uint8_t> data, bool key);

// Sound that outlives a connection.
struct SoundState {
  audio::AudioConsumer consumer;
  std::unique_ptr<encoder::AacEncoder> encoder;  // absent: every sound frame is the silent one
  encoder::SoundPump pump;
};

// The next raw AAC frame to send, from the sound pump: encoded sound once 12,000 frames have
// gathered, else silence.
std::vector<std::uint8_t> next_aac_frame(SoundState& sound);

struct RtmpMeter {
  std::deque<std::pair<std::uint64_t, std::uint64_t>> sent;         // (t, tag bytes)
  std::deque<std::uint64_t> frame_times;                            // t of each video tag
  std::deque<std::pair<std::uint64_t, std::uint64_t>> write_times;  // (t, ms inside writes)
  std::uint64_t live_start_ms = 0;
};

struct RtmpMeasures {
  std::uint64_t dropped = 0;
  std::uint32_t dropped_pct = 0;
  bool backlog = false;
  std::optional<std::string> warning;
  float fps = 0.0f;
  std::uint32_t kbps = 0;
};

// Trims the meter's records to their windows at `now_ms` and computes the measures; `writing_ms` is
// time spent in writes not recorded yet (a write still waiting for room).
RtmpMeasures rtmp_measure(RtmpMeter& meter, std::uint64_t now_ms, std::uint64_t writing_ms = 0);

// A pass of the loop has finished: its work, its wait for a picture left out, and how long before
// its encode the picture it encoded had been taken (none: no picture this pass). Benchmarks and
// tests watch the passes through this; it runs on the streaming thread.
struct PassReport {
  std::chrono::steady_clock::duration work{};
  std::optional<std::chrono::steady_clock::duration> picture_age;
};
using PassObserver = std::function<void(const PassReport& pass)>;
void set_pass_observer_for_test(PassObserver observer);

// Runs until a stop request (answers nothing after draining the encoder and ending the stream) or a
// failure.
std::optional<RtmpFailure> rtmp_live_loop(RtmpConnection& connection, encoder::H264Encoder& video,
                                          RtmpSession& session, SoundState& sound, std::uint64_t live_start_ms);

}  // namespace lumenark::rtmp
