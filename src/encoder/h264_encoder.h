// H264Encoder: program pictures in, H.264 access units out (baseline profile, BT.709 limited range,
// no B-frames), through libavcodec's libx264. Each picture is fitted and converted to NV12
// (picture.h), submitted with a millisecond time stamp, and the output collected as length-prefixed
// NAL units; the SPS and PPS seen in the output are kept aside for the MP4 writer and the stream's
// sequence header. An encoder belongs to the thread that made it; nothing in it is locked.
//
// Call order: h264_encoder_create; h264_encode_rgba per picture, then move `pending` out; at the end
// encoder_drain and move `pending` out once more; then drop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace lumenark::encoder {

// One H.264 access unit: each NAL unit as a 4-byte big-endian length and the unit (the MP4 and FLV
// sample form); parameter sets and access-unit delimiters are not in it.
struct EncodedVideoSample {
  std::vector<std::uint8_t> data;
  std::int64_t time_ms = 0;  // presentation time in milliseconds; 0 when the output had none
  bool key = false;
};

// The codec seen through the answers a media transform gives: input accepted or not, output
// produced or more input needed. One implementation drives libx264; tests drive the loop with fakes.
class VideoTransform {
 public:
  enum class InputAnswer { kAccepted = 1, kNotAccepting, kNoBuffer, kFailed };
  enum class OutputAnswer { kSample = 1, kNeedMoreInput, kFailed };
  struct Output {
    OutputAnswer answer = OutputAnswer::kFailed;
    std::vector<std::uint8_t> bytes;  // Annex B byte stream of one access unit (kSample)
    std::optional<std::int64_t> time_ms;
    bool key = false;
    int error = 0;  // the library's error code (kFailed)
  };
  virtual ~VideoTransform() = default;
  // Submits one NV12 picture (its size fixed at creation) with its time stamp; `error` gets the
  // library's code on kFailed and kNoBuffer (the picture could not be held). A null picture asks the
  // transform to finish (drain).
  virtual InputAnswer process_input(const std::vector<std::uint8_t>* nv12, std::int64_t time_ms, int& error) = 0;
  virtual Output process_output() = 0;
};

struct H264Encoder {
  H264Encoder() = default;
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  std::vector<EncodedVideoSample> pending;  // the caller moves the whole list out after each call
  std::vector<std::uint8_t> sps;            // the last SPS seen, without start code; empty until then
  std::vector<std::uint8_t> pps;            // the last PPS seen, likewise
  std::unique_ptr<VideoTransform> transform;
  std::vector<std::uint8_t> nv12;  // the converted picture, kept so each picture reuses its memory
  std::uint64_t width = 0, height = 0;  // both even
  std::int64_t last_time_ms = -1;
  std::uint32_t fps = 30;
  bool drained = false;
};

// Text of a library failure: the step's text, then " (libavcodec error: ", the library's own
// description of `av_error`, and ")".
std::string media_error_text(std::string_view text, int av_error);

// Keeps the library's own chatter (statistics at close) off standard error; errors still show.
void quiet_library_log();

// Creation failures (each followed by the library's error text).
inline constexpr char kH264Unavailable[] = "The H.264 encoder is not available: this system's libavcodec has no libx264";
inline constexpr char kDescribeStream[] = "Could not describe the stream";
inline constexpr char kStreamRefused[] = "The encoder refused the stream's format";
inline constexpr char kDescribePicture[] = "Could not describe the picture";
// Per-picture failures.
inline constexpr char kHoldFrame[] = "could not hold the frame";
inline constexpr char kFrameRefused[] = "the encoder refused a frame";
inline constexpr char kEncoderFailed[] = "the encoder failed";

// An encoder of width x height (even), fps pictures a second (at least 1), an average of kbps x 1000
// bits a second and a key frame every fps x keyframe_seconds pictures (0 counts as 1). On failure the
// error text.
[[nodiscard]] Result<std::unique_ptr<H264Encoder>> h264_encoder_create(std::uint32_t width, std::uint32_t height,
                                                                      std::uint32_t fps, std::uint32_t kbps,
                                                                      std::uint32_t keyframe_seconds);
// The same over a given transform (tests).
std::unique_ptr<H264Encoder> h264_encoder_over(std::unique_ptr<VideoTransform> transform, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t fps);

// Fits, converts and submits one RGBA picture (w x h, 4 bytes a pixel) at time_ms; appends new
// output to `pending`. Time stamps are made strictly increasing and at least 0.
[[nodiscard]] Status h264_encode_rgba(H264Encoder& encoder, const std::uint8_t* rgba, std::size_t rgba_size,
                                      std::uint64_t w, std::uint64_t h, std::int64_t time_ms);
// Collects output until the transform needs more input.
[[nodiscard]] Status encoder_collect_output(H264Encoder& encoder);
// Ends the stream and appends the rest of the output to `pending`; failures are ignored.
void encoder_drain(H264Encoder& encoder);
// Copies of (SPS, PPS) once both have been seen in the output.
std::optional<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> h264_stream_config(
    const H264Encoder& encoder);

// Annex B bytes (3- or 4-byte start codes) to length-prefixed units: SPS and PPS replace the
// encoder's copies, access-unit delimiters are dropped, every other unit goes into the answer.
std::vector<std::uint8_t> repack_annex_b(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint8_t>& sps,
                                         std::vector<std::uint8_t>& pps);

}  // namespace lumenark::encoder
