// AacEncoder: program sound (interleaved stereo f32 at 48 kHz, the audio bus's form) in, raw AAC-LC
// frames out (no headers, 1024 samples a channel each), through libavcodec's own AAC encoder. The
// frames carry no time: callers count them. Only creation fails; during encoding a library failure
// loses sound but never stops the caller. An encoder belongs to the thread that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"

namespace lumenark::encoder {

// AudioSpecificConfig of the stream (AAC-LC, 48000 Hz, two channels) and the silent raw frame that
// fills gaps in the sound.
inline constexpr std::uint8_t kAacAudioSpecificConfig[2] = {0x11, 0x90};
inline constexpr std::uint8_t kSilentAacFrame[6] = {0x21, 0x10, 0x04, 0x60, 0x8C, 0x1C};

inline constexpr char kAacUnavailable[] = "The AAC encoder is not available: this system's libavcodec has no AAC encoder";
inline constexpr char kAacDescribeSound[] = "Could not describe the sound";
inline constexpr char kAacSoundRefused[] = "The AAC encoder refused the sound's format";
inline constexpr char kAacStreamRefused[] = "The AAC encoder refused the stream's sound format";

struct AacCodec;

struct AacEncoder {
  AacEncoder();
  ~AacEncoder();
  AacEncoder(const AacEncoder&) = delete;
  AacEncoder& operator=(const AacEncoder&) = delete;

  std::unique_ptr<AacCodec> codec;
  std::uint64_t frames_fed = 0;  // stereo frames submitted so far; the time base of the next input
};

// The encoder's byte rate for a requested bit rate: bit_rate / 8 within 12000..24000, rounded down
// to a multiple of 4000.
std::uint32_t aac_bytes_per_second(std::uint32_t bit_rate);

// Each sample limited to -1..1, times 32767 in single precision, truncated toward zero; NaN gives 0.
// One 16-bit little-endian value per sample.
std::vector<std::uint8_t> encoder_pcm_to_i16(const std::vector<float>& samples);

// An encoder at aac_bytes_per_second(bit_rate) x 8 bits a second, or the error text.
[[nodiscard]] Result<std::unique_ptr<AacEncoder>> aac_encoder_create(std::uint32_t bit_rate);

// Encodes interleaved stereo samples (an even number); answers the raw AAC frames that came out,
// possibly none. Samples short of a whole 1024-frame block wait for the next call.
std::vector<std::vector<std::uint8_t>> aac_encode_pcm(AacEncoder& encoder, const std::vector<float>& samples);

}  // namespace lumenark::encoder
