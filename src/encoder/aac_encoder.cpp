// The 16-bit conversion comes first so the sound has the same steps on every platform; libavcodec's
// encoder then takes it back as planar floats.
#include "encoder/aac_encoder.h"

#include <algorithm>
#include <cmath>
#include <deque>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "encoder/h264_encoder.h"

namespace lumenark::encoder {

// Owns the libavcodec objects and what must survive between calls. Both free functions accept a
// null pointer, so an encoder whose creation stopped halfway is destroyed the same way as a
// complete one.
struct AacCodec {
  ~AacCodec() {
    avcodec_free_context(&context);
    av_packet_free(&packet);
  }
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  std::deque<std::int16_t> carry;  // interleaved samples not yet a whole block
  std::int64_t next_pts = 0;       // frames handed to the codec
};

namespace {

constexpr int kFrameSamples = 1024;

// Appends each non-empty packet the codec has ready. Whatever answer is not success ends the loop,
// so "needs more input" and a real error look the same to the caller.
void collect(AacCodec& codec, std::vector<std::vector<std::uint8_t>>& out) {
  while (avcodec_receive_packet(codec.context, codec.packet) == 0) {
    if (codec.packet->size > 0) out.emplace_back(codec.packet->data, codec.packet->data + codec.packet->size);
    av_packet_unref(codec.packet);
  }
}

// Hands one block of kFrameSamples stereo frames to the codec.
void submit_block(AacCodec& codec, std::vector<std::vector<std::uint8_t>>& out) {
  // The caller must have at least 2048 values in carry, because the loops below pop without
  // checking.
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) return;
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->nb_samples = kFrameSamples;
  frame->sample_rate = 48000;
  if (av_channel_layout_copy(&frame->ch_layout, &codec.context->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0) {
    av_frame_free(&frame);
    // The block is discarded unencoded: aac_encode_pcm loops until carry is short of a block, so
    // keeping it would bring the same samples back.
    for (int k = 0; k < 2 * kFrameSamples; ++k) codec.carry.pop_front();
    return;
  }
  auto* left = reinterpret_cast<float*>(frame->data[0]);
  auto* right = reinterpret_cast<float*>(frame->data[1]);
  for (int k = 0; k < kFrameSamples; ++k) {
    // carry alternates left and right, so each pass takes one value for either plane. Dividing by
    // 32768 keeps the result within -1 to 1; 16383 becomes about 0.49997.
    left[k] = static_cast<float>(codec.carry.front()) / 32768.0f;
    codec.carry.pop_front();
    right[k] = static_cast<float>(codec.carry.front()) / 32768.0f;
    codec.carry.pop_front();
  }
  // The time base is 1/48000 second, so time stamps count samples of one channel: 0, 1024, 2048
  // and so on.
  frame->pts = codec.next_pts;
  codec.next_pts += kFrameSamples;
  int rc = avcodec_send_frame(codec.context, frame);
  // EAGAIN means the codec wants its output taken before it accepts more. Collecting makes room
  // and the same frame is offered once more.
  if (rc == AVERROR(EAGAIN)) {
    collect(codec, out);
    (void)avcodec_send_frame(codec.context, frame);
  }
  av_frame_free(&frame);
}

}  // namespace

// Defined here rather than in the header because unique_ptr can only delete AacCodec where that
// type is complete.
AacEncoder::AacEncoder() = default;
AacEncoder::~AacEncoder() = default;

std::uint32_t aac_bytes_per_second(std::uint32_t bit_rate) {
  // Both limits are multiples of 4000, so the rounding below cannot leave the range. 100000 bits
  // give 12500, then 12000.
  const std::uint32_t bytes = std::clamp<std::uint32_t>(bit_rate / 8, 12000, 24000);
  return bytes / 4000 * 4000;
}

std::vector<std::uint8_t> encoder_pcm_to_i16(const std::vector<float>& samples) {
  std::vector<std::uint8_t> out;
  out.reserve(samples.size() * 2);
  for (float sample : samples) {
    std::int16_t value = 0;
    // NaN would pass through the clamps, and converting it to an integer is undefined.
    if (!std::isnan(sample)) {
      float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
      scaled = std::clamp(scaled, -32768.0f, 32767.0f);
      // The cast drops the fraction: 0.5 gives 16383.5 and then 16383. Full negative scale ends at
      // -32767.
      value = static_cast<std::int16_t>(scaled);
    }
    const auto bits = static_cast<std::uint16_t>(value);
    out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  return out;
}

Result<std::unique_ptr<AacEncoder>> aac_encoder_create(std::uint32_t bit_rate) {
  quiet_library_log();
  const AVCodec* found = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (found == nullptr) return fail(media_error_text(kAacUnavailable, AVERROR_ENCODER_NOT_FOUND));
  // submit_block writes planar floats only, so an encoder that does not list that format is turned
  // down; a missing list counts as not listed.
  bool planar_float = false;
  for (const AVSampleFormat* f = found->sample_fmts; f != nullptr && *f != AV_SAMPLE_FMT_NONE; ++f)
    planar_float = planar_float || *f == AV_SAMPLE_FMT_FLTP;
  if (!planar_float) return fail(media_error_text(kAacSoundRefused, AVERROR(EINVAL)));

  auto encoder = std::make_unique<AacEncoder>();
  encoder->codec = std::make_unique<AacCodec>();
  AacCodec& codec = *encoder->codec;
  codec.context = avcodec_alloc_context3(found);
  codec.packet = av_packet_alloc();
  if (codec.context == nullptr || codec.packet == nullptr) return fail(media_error_text(kAacDescribeSound, AVERROR(ENOMEM)));
  codec.context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  codec.context->sample_rate = 48000;
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (int rc = av_channel_layout_copy(&codec.context->ch_layout, &stereo); rc < 0)
    return fail(media_error_text(kAacDescribeSound, rc));
  // The rate is rounded before use: a request for 130000 becomes 16000 bytes and so 128000 bits a
  // second.
  codec.context->bit_rate = static_cast<std::int64_t>(aac_bytes_per_second(bit_rate)) * 8;
  codec.context->profile = FF_PROFILE_AAC_LOW;
  codec.context->time_base = AVRational{1, 48000};
  if (int rc = avcodec_open2(codec.context, found, nullptr); rc < 0) return fail(media_error_text(kAacStreamRefused, rc));
  return encoder;
}

std::vector<std::vector<std::uint8_t>> aac_encode_pcm(AacEncoder& encoder, const std::vector<float>& samples) {
  std::vector<std::vector<std::uint8_t>> out;
  if (samples.empty()) return out;
  const std::vector<std::uint8_t> pcm = encoder_pcm_to_i16(samples);
  // Counts input when it arrives, so it includes samples still waiting in carry and runs ahead of
  // the encoded frames.
  encoder.frames_fed += samples.size() / 2;
  AacCodec& codec = *encoder.codec;
  for (std::size_t k = 0; k + 1 < pcm.size(); k += 2)
    codec.carry.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[k] | (pcm[k + 1] << 8))));
  // Keeps carry even between calls, so the next call's first value lands on the left channel
  // again. frames_fed, halved with rounding down, leaves out the same value.
  if (codec.carry.size() % 2 != 0) codec.carry.pop_back();  // an odd tail has no partner channel
  while (codec.carry.size() >= 2 * kFrameSamples) submit_block(codec, out);
  collect(codec, out);
  return out;
}

}  // namespace lumenark::encoder
