// The NDI runtime's entry points and records, as this program calls them. The runtime is loaded at
// run time (never linked), so each entry point is a function-pointer type here, looked up by name.
// Written from what each call means to us; the layouts are our own reading of that meaning, so
// they have been checked only against our stand-in runtime (testing/ndi_standin.cpp), never against
// a real runtime. Plain declarations: no state, any thread.
#pragma once

#include <cstdint>

namespace lumenark::ndi_api {

// FourCC codes: the four bytes in memory order.
constexpr std::uint32_t four_cc(char a, char b, char c, char d) {
  return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 | std::uint32_t(std::uint8_t(c)) << 16 |
         std::uint32_t(std::uint8_t(d)) << 24;
}
inline constexpr std::uint32_t kFourCcRgba = four_cc('R', 'G', 'B', 'A');
inline constexpr std::uint32_t kFourCcBgrx = four_cc('B', 'G', 'R', 'X');
inline constexpr std::uint32_t kFourCcBgra = four_cc('B', 'G', 'R', 'A');

// The time code that asks the runtime to make one up.
inline constexpr std::int64_t kSynthesizeTimecode = INT64_MAX;

inline constexpr std::int32_t kFrameFormatProgressive = 1;
inline constexpr std::int32_t kColorFormatBgrxBgra = 0;
inline constexpr std::int32_t kBandwidthHighest = 100;

// What a capture delivered.
enum FrameType : std::int32_t {
  kFrameNone = 0,
  kFrameVideo = 1,
  kFrameAudio = 2,
  kFrameMetadata = 3,
  kFrameError = 4,
};

// One source on the network: both texts are C strings owned by the runtime; the URL may be null.
struct SourceRecord {
  const char* name;
  const char* url_address;
};

struct FindSettings {
  bool show_local_sources;
  const char* groups;     // null: the default groups
  const char* extra_ips;  // null: none
};

struct ReceiveSettings {
  SourceRecord source;
  std::int32_t color_format;
  std::int32_t bandwidth;
  bool allow_video_fields;
  const char* receiver_name;
};

struct SendSettings {
  const char* name;
  const char* groups;  // null: the default groups
  bool clock_video;
  bool clock_audio;
};

// A picture: rows `line_stride_bytes` apart.
struct VideoFrame {
  std::int32_t width;
  std::int32_t height;
  std::uint32_t four_cc;
  std::int32_t frame_rate_numerator;
  std::int32_t frame_rate_denominator;
  float picture_aspect_ratio;  // 0: square pixels
  std::int32_t frame_format;
  std::int64_t timecode;
  std::uint8_t* data;
  std::int32_t line_stride_bytes;
  const char* metadata;
  std::int64_t timestamp;
};

// Sound: planar 32-bit floats, one block per channel, blocks `channel_stride_bytes` apart.
struct AudioFrame {
  std::int32_t sample_rate;
  std::int32_t channels;
  std::int32_t samples;  // per channel
  std::int64_t timecode;
  float* data;
  std::int32_t channel_stride_bytes;
  const char* metadata;
  std::int64_t timestamp;
};

using Instance = void*;

extern "C" {
using InitializeFn = bool (*)();

using FindCreateFn = Instance (*)(const FindSettings*);
using FindWaitForSourcesFn = bool (*)(Instance finder, std::uint32_t timeout_ms);
using FindGetCurrentSourcesFn = const SourceRecord* (*)(Instance finder, std::uint32_t* count);

using RecvCreateFn = Instance (*)(const ReceiveSettings*);
using RecvDestroyFn = void (*)(Instance);
using RecvCaptureFn = std::int32_t (*)(Instance, VideoFrame* video, AudioFrame* audio, void* metadata,
                                       std::uint32_t timeout_ms);
using RecvFreeVideoFn = void (*)(Instance, const VideoFrame*);
using RecvFreeAudioFn = void (*)(Instance, const AudioFrame*);

using PtzIsSupportedFn = bool (*)(Instance);
using PtzPanTiltSpeedFn = bool (*)(Instance, float pan_speed, float tilt_speed);
using PtzSpeedFn = bool (*)(Instance, float speed);  // zoom and focus
using PtzAutoFocusFn = bool (*)(Instance);
using PtzStorePresetFn = bool (*)(Instance, std::int32_t preset);
using PtzRecallPresetFn = bool (*)(Instance, std::int32_t preset, float speed);

using SendCreateFn = Instance (*)(const SendSettings*);
using SendDestroyFn = void (*)(Instance);
using SendVideoFn = void (*)(Instance, const VideoFrame*);
using SendAudioFn = void (*)(Instance, const AudioFrame*);
using SendGetNoConnectionsFn = std::int32_t (*)(Instance, std::uint32_t timeout_ms);
}

}  // namespace lumenark::ndi_api
