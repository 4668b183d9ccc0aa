// The submit-and-collect loop over a transform, and the libx264 transform itself. libavcodec's "try
// again" answers map onto the transform's not-accepting (send) and need-more-input (receive).
#include "encoder/h264_encoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "encoder/picture.h"

namespace lumenark::encoder {
namespace {

// The library's free functions take the address of a pointer and set it to null; the by-value
// parameter of each deleter gives them a local one to clear.
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Drives an opened libx264 context, which it owns. The width and height given must be those the
// context was opened with, because they decide how the picture bytes are laid out and copied.
class X264Transform final : public VideoTransform {
 public:
  X264Transform(std::unique_ptr<AVCodecContext, CodecContextFree> context, std::uint64_t width, std::uint64_t height)
      : context_(std::move(context)), width_(width), height_(height) {}

  InputAnswer process_input(const std::vector<std::uint8_t>* nv12, std::int64_t time_ms, int& error) override {
    // A null frame puts the codec into draining. AVERROR_EOF only says that draining had already
    // begun, so asking again still counts as accepted.
    if (nv12 == nullptr) {
      error = avcodec_send_frame(context_.get(), nullptr);
      return error < 0 && error != AVERROR_EOF ? InputAnswer::kFailed : InputAnswer::kAccepted;
    }
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!frame) {
      error = AVERROR(ENOMEM);
      return InputAnswer::kNoBuffer;
    }
    // Format and size must be set before av_frame_get_buffer, which computes the planes from them.
    frame->format = AV_PIX_FMT_NV12;
    frame->width = static_cast<int>(width_);
    frame->height = static_cast<int>(height_);
    error = av_frame_get_buffer(frame.get(), 0);
    if (error < 0) return InputAnswer::kNoBuffer;
    const std::uint8_t* luma = nv12->data();
    // NV12 holds width x height luma bytes, then half as many chroma bytes. At 1920x1080 the
    // chroma starts at byte 2073600 and has 540 rows. The vector's length is not checked here, so
    // it must match the size.
    const std::uint8_t* chroma = luma + width_ * height_;
    // Rows are copied one at a time because the frame's line size may include padding beyond the
    // width. A chroma row is also width bytes long: width / 2 pairs of two bytes.
    for (std::uint64_t row = 0; row < height_; ++row)
      std::memcpy(frame->data[0] + row * frame->linesize[0], luma + row * width_, width_);
    for (std::uint64_t row = 0; row < height_ / 2; ++row)
      std::memcpy(frame->data[1] + row * frame->linesize[1], chroma + row * width_, width_);
    frame->pts = time_ms;
    error = avcodec_send_frame(context_.get(), frame.get());
    // The codec has not taken the picture; h264_encode_rgba collects output and submits it again.
    if (error == AVERROR(EAGAIN)) return InputAnswer::kNotAccepting;
    return error < 0 ? InputAnswer::kFailed : InputAnswer::kAccepted;
  }

  Output process_output() override {
    Output out;
    // The answer starts as kFailed, so the failing paths below only fill in the error code.
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) {
      out.error = AVERROR(ENOMEM);
      return out;
    }
    const int rc = avcodec_receive_packet(context_.get(), packet.get());
    // The end of a drained stream is reported like a need for input, which lets
    // encoder_collect_output finish normally in both cases.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
      out.answer = OutputAnswer::kNeedMoreInput;
      return out;
    }
    if (rc < 0) {
      out.error = rc;
      return out;
    }
    out.answer = OutputAnswer::kSample;
    out.bytes.assign(packet->data, packet->data + packet->size);
    if (packet->pts != AV_NOPTS_VALUE) out.time_ms = packet->pts;
    out.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    return out;
  }

 private:
  std::unique_ptr<AVCodecContext, CodecContextFree> context_;
  std::uint64_t width_, height_;
};

// Files one NAL unit: parameter sets go to sps or pps, the rest to data. Zeros at the end are cut
// first, since the scan in repack_annex_b leaves the first zero of a following 4-byte start code
// there; a NAL unit itself does not end in a zero byte.
void append_unit(std::vector<std::uint8_t>& data, const std::uint8_t* unit, std::size_t size,
                 std::vector<std::uint8_t>& sps, std::vector<std::uint8_t>& pps) {
  while (size > 0 && unit[size - 1] == 0) --size;
  if (size == 0) return;
  // The low five bits are the unit type: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS), and 9 is an
  // access-unit delimiter.
  switch (unit[0] & 0x1F) {
    case 9:
      return;
    case 7:
      sps.assign(unit, unit + size);
      return;
    case 8:
      pps.assign(unit, unit + size);
      return;
    default:
      break;
  }
  // The length covers the trimmed unit without the prefix, so 300 bytes are written as 00 00 01
  // 2C.
  const auto length = static_cast<std::uint32_t>(size);
  const std::uint8_t prefix[4] = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  data.insert(data.end(), prefix, prefix + 4);
  data.insert(data.end(), unit, unit + size);
}

}  // namespace

// The log level is global to the process. Setting it once means that creating further encoders
// does not override a level chosen later.
void quiet_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::string media_error_text(std::string_view text, int av_error) {
  char description[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(av_error, description, sizeof description);
  std::string out(text);
  out += " (libavcodec error: ";
  out += description;
  out += ")";
  return out;
}

// Finds the start codes first, then cuts the units between them. For 00 00 00 01 67 AA 00 00 00 01
// 65 BB the starts are 4 and 10; the first unit, 67 AA 00, is trimmed to 67 AA and stored as SPS,
// and the answer is 00 00 00 02 65 BB. Bytes ahead of the first start code are ignored, and input
// without one gives an empty answer.
std::vector<std::uint8_t> repack_annex_b(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint8_t>& sps,
                                         std::vector<std::uint8_t>& pps) {
  std::vector<std::size_t> starts;
  // Written as an addition because size - 3 would wrap around for inputs shorter than three bytes.
  for (std::size_t i = 0; i + 3 <= size;) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 3;
    } else {
      ++i;
    }
  }
  std::vector<std::uint8_t> data;
  data.reserve(size + 16);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t begin = starts[k];
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : size;
    append_unit(data, bytes + begin, end - begin, sps, pps);
  }
  return data;
}

std::unique_ptr<H264Encoder> h264_encoder_over(std::unique_ptr<VideoTransform> transform, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t fps) {
  auto encoder = std::make_unique<H264Encoder>();
  encoder->transform = std::move(transform);
  encoder->width = width;
  encoder->height = height;
  encoder->fps = std::max<std::uint32_t>(fps, 1);
  return encoder;
}

Result<std::unique_ptr<H264Encoder>> h264_encoder_create(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                                         std::uint32_t kbps, std::uint32_t keyframe_seconds) {
  quiet_library_log();
  fps = std::max<std::uint32_t>(fps, 1);
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) return fail(media_error_text(kH264Unavailable, AVERROR_ENCODER_NOT_FOUND));
  std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
  if (!context) return fail(media_error_text(kDescribeStream, AVERROR(ENOMEM)));

  // Multiplied in 64 bits because kbps x 1000 exceeds 32 bits from 4294968 on; the result is then
  // capped at the 32-bit maximum.
  const std::uint64_t bits = static_cast<std::uint64_t>(kbps) * 1000;
  context->bit_rate = static_cast<std::int64_t>(std::min<std::uint64_t>(bits, std::numeric_limits<std::uint32_t>::max()));
  context->width = static_cast<int>(width);
  context->height = static_cast<int>(height);
  // Time stamps are milliseconds, so pictures may arrive at uneven intervals; framerate only
  // states the nominal rate.
  context->time_base = AVRational{1, 1000};
  context->framerate = AVRational{static_cast<int>(fps), 1};
  context->sample_aspect_ratio = AVRational{1, 1};
  context->pix_fmt = AV_PIX_FMT_NV12;
  // At 30 pictures a second and 2 seconds this is 60. The same value as longest and shortest
  // distance, with scenecut=0 below, keeps key frames evenly spaced.
  const std::uint32_t keyframe_interval = fps * std::max<std::uint32_t>(keyframe_seconds, 1);
  context->gop_size = static_cast<int>(keyframe_interval);
  context->keyint_min = static_cast<int>(keyframe_interval);
  context->max_b_frames = 0;
  context->colorspace = AVCOL_SPC_BT709;
  context->color_primaries = AVCOL_PRI_BT709;
  context->color_trc = AVCOL_TRC_BT709;
  context->color_range = AVCOL_RANGE_MPEG;
  context->thread_count = 0;
  // Parameter sets stay in the stream (no global header): the SPS and PPS are taken from the output.
  int rc = 0;
  // These are libx264's private options and must be set before avcodec_open2. The zerolatency tune
  // avoids holding pictures back for lookahead, and aud=0 leaves out access-unit delimiters.
  for (const auto& [key, value] : {std::pair{"profile", "baseline"}, std::pair{"preset", "veryfast"},
                                   std::pair{"tune", "zerolatency"}, std::pair{"x264-params", "scenecut=0:aud=0"}}) {
    rc = av_opt_set(context->priv_data, key, value, 0);
    if (rc < 0) return fail(media_error_text(kDescribeStream, rc));
  }
  rc = avcodec_open2(context.get(), codec, nullptr);
  if (rc < 0) return fail(media_error_text(kStreamRefused, rc));
  return h264_encoder_over(std::make_unique<X264Transform>(std::move(context), width, height), width, height, fps);
}

// Samples already added to pending stay there when a later output fails.
Status encoder_collect_output(H264Encoder& encoder) {
  while (true) {
    VideoTransform::Output out = encoder.transform->process_output();
    switch (out.answer) {
      case VideoTransform::OutputAnswer::kNeedMoreInput:
        return ok_status();
      case VideoTransform::OutputAnswer::kFailed:
        return fail(media_error_text(kEncoderFailed, out.error));
      case VideoTransform::OutputAnswer::kSample:
        break;
    }
    EncodedVideoSample sample;
    sample.data = repack_annex_b(out.bytes.data(), out.bytes.size(), encoder.sps, encoder.pps);
    sample.time_ms = out.time_ms.value_or(0);
    sample.key = out.key;
    // Output made up only of parameter sets updates sps and pps but yields no sample.
    if (!sample.data.empty()) encoder.pending.push_back(std::move(sample));
  }
}

Status h264_encode_rgba(H264Encoder& encoder, const std::uint8_t* rgba, std::size_t rgba_size, std::uint64_t w,
                        std::uint64_t h, std::int64_t time_ms) {
  std::vector<std::uint8_t>& nv12 = encoder.nv12;
  LUMENARK_RETURN_IF_ERROR(rgba_to_nv12(rgba, rgba_size, w, h, encoder.width, encoder.height, nv12));
  // With the last stamp at 100, an input of 100 becomes 101 and a following 50 becomes 102; a
  // negative first stamp becomes 0. The stamp is used up even if the transform then refuses the
  // picture, but not if the conversion above fails.
  const std::int64_t t = std::max(time_ms, encoder.last_time_ms + 1);
  encoder.last_time_ms = t;

  int error = 0;
  switch (encoder.transform->process_input(&nv12, t, error)) {
    case VideoTransform::InputAnswer::kAccepted:
      return encoder_collect_output(encoder);
    // Leaves the switch for the single retry below: taking the waiting output makes room, then the
    // same picture goes in with the same stamp.
    case VideoTransform::InputAnswer::kNotAccepting:
      break;
    case VideoTransform::InputAnswer::kNoBuffer:
      return fail(media_error_text(kHoldFrame, error));
    case VideoTransform::InputAnswer::kFailed:
      return fail(media_error_text(kFrameRefused, error));
  }
  LUMENARK_RETURN_IF_ERROR(encoder_collect_output(encoder));
  if (encoder.transform->process_input(&nv12, t, error) != VideoTransform::InputAnswer::kAccepted) {
    // A transform may decline again without setting a code; EAGAIN then stands in so the text does
    // not describe error 0.
    return fail(media_error_text(kFrameRefused, error == 0 ? AVERROR(EAGAIN) : error));
  }
  return encoder_collect_output(encoder);
}

// The drained flag makes the end request go out once; a repeated call only collects what is left.
void encoder_drain(H264Encoder& encoder) {
  if (!encoder.drained) {
    int error = 0;
    (void)encoder.transform->process_input(nullptr, 0, error);
    encoder.drained = true;
  }
  (void)encoder_collect_output(encoder);
}

std::optional<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> h264_stream_config(
    const H264Encoder& encoder) {
  // A decoder needs both sets, so one alone counts as nothing yet.
  if (encoder.sps.empty() || encoder.pps.empty()) return std::nullopt;
  return std::pair{encoder.sps, encoder.pps};
}

}  // namespace lumenark::encoder
