// What the recorder thread spends on one picture, beside libav doing the same job in the same run:
// our RGBA to NV12 conversion against libswscale's (bilinear, BT.709 limited range), and our whole
// pass (conversion and H.264 encoding) against swscale plus libavcodec's libx264 with the same
// settings, on the same 1920 x 1080 captures, into 1280 x 720 and 1920 x 1080, on realistic and on
// noisy pictures, on 1 and 8 threads (the process is held to that many cores, so x264's own threads
// follow too). Each iteration runs ours and the anchor on the same picture; `ratio` is ours over
// theirs, `ours_ms` and `anchor_ms` the mean times.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "encoder/h264_encoder.h"
#include "encoder/picture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kCaptureWidth = 1920, kCaptureHeight = 1080;
// The benchmarks cycle through these, so iteration 9 uses picture 1 again. One set takes 8 x 1920
// x 1080 x 4 bytes, about 66 MB, and pictures() keeps two.
constexpr int kPictures = 8;

// Slides as the broadcast window shows them: flat backgrounds with a soft gradient, blocks of
// "text" strokes, a picture inset, all drifting a little from picture to picture.
void paint_realistic(std::vector<std::uint8_t>& rgba, std::uint32_t n) {
  for (std::uint32_t y = 0; y < kCaptureHeight; ++y) {
    std::uint8_t* row = rgba.data() + static_cast<std::size_t>(y) * kCaptureWidth * 4;
    for (std::uint32_t x = 0; x < kCaptureWidth; ++x) {
      // None of these wrap: at the last row and column of the last picture they reach 109, 97 and
      // 170.
      std::uint8_t r = static_cast<std::uint8_t>(20 + y / 12), g = static_cast<std::uint8_t>(30 + y / 16),
                   b = static_cast<std::uint8_t>(90 + (x + n * 3) / 24);
      const bool text_line = y > 300 && y < 800 && (y / 24) % 2 == 0 && ((y % 24) < 16);
      if (text_line && x > 200 && x < 1700 && ((x + n * 2) / 7) % 3 != 0) r = g = b = 245;
      // Painted last, so the inset covers the text where they meet, and it moves one pixel right
      // per picture. The casts keep the low byte: x 1400, y 200 makes red 4400, stored as 48.
      if (x > 1300 + n && x < 1800 + n && y > 100 && y < 380) {
        r = static_cast<std::uint8_t>(x * 3 + y), g = static_cast<std::uint8_t>(x ^ y), b = static_cast<std::uint8_t>(y * 2);
      }
      row[4 * x] = r, row[4 * x + 1] = g, row[4 * x + 2] = b, row[4 * x + 3] = 255;
    }
  }
}

void paint_noisy(std::vector<std::uint8_t>& rgba, std::uint32_t n) {
  // Xorshift never leaves zero, so the seed must not be zero. Adding the picture number gives each
  // picture its own noise.
  std::uint32_t state = 2463534242u + n;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    rgba[i] = static_cast<std::uint8_t>(state), rgba[i + 1] = static_cast<std::uint8_t>(state >> 8);
    rgba[i + 2] = static_cast<std::uint8_t>(state >> 16), rgba[i + 3] = 255;
  }
}

// The first call paints both sets, whichever is asked for, and they live until the program ends.
// The benchmarks fetch them before their timed loop, which keeps the painting out of the measured
// times.
const std::vector<std::vector<std::uint8_t>>& pictures(bool noisy) {
  static auto make = [](bool noise) {
    std::vector<std::vector<std::uint8_t>> out(kPictures, std::vector<std::uint8_t>(kCaptureWidth * kCaptureHeight * 4));
    for (int k = 0; k < kPictures; ++k) noise ? paint_noisy(out[k], k) : paint_realistic(out[k], k);
    return out;
  };
  static const auto realistic = make(false);
  static const auto noise = make(true);
  return noisy ? noise : realistic;
}

// Holds the process (this thread and every thread started from it) to the first `cores` allowed
// cores, and gives the old set back at the end.
class CoreLimit {
 public:
  explicit CoreLimit(int cores) {
    // Linux keeps the allowed cores per thread, and a new thread inherits its creator's. The limit
    // must therefore stand before swscale or an encoder starts threads; those already running keep
    // their old set.
    sched_getaffinity(0, sizeof old_, &old_);
    cpu_set_t limited;
    CPU_ZERO(&limited);
    int taken = 0;
    // With cores 2, 3 and 6 allowed, a limit of 2 takes 2 and 3, while a limit of 8 takes all
    // three and granted() reports 3.
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
      if (CPU_ISSET(cpu, &old_)) CPU_SET(cpu, &limited), ++taken;
    }
    sched_setaffinity(0, sizeof limited, &limited);
    granted_ = taken;
  }
  ~CoreLimit() { sched_setaffinity(0, sizeof old_, &old_); }
  int granted() const { return granted_; }

 private:
  cpu_set_t old_;
  int granted_ = 0;
};

struct SwsFree {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

// Gives null when swscale refuses the options, which must be set before sws_init_context.
std::unique_ptr<SwsContext, SwsFree> make_sws(int W, int H, int threads) {
  std::unique_ptr<SwsContext, SwsFree> sws(sws_alloc_context());
  av_opt_set_int(sws.get(), "srcw", kCaptureWidth, 0);
  av_opt_set_int(sws.get(), "srch", kCaptureHeight, 0);
  av_opt_set_int(sws.get(), "src_format", AV_PIX_FMT_RGBA, 0);
  av_opt_set_int(sws.get(), "dstw", W, 0);
  av_opt_set_int(sws.get(), "dsth", H, 0);
  av_opt_set_int(sws.get(), "dst_format", AV_PIX_FMT_NV12, 0);
  av_opt_set_int(sws.get(), "sws_flags", SWS_BILINEAR, 0);
  av_opt_set_int(sws.get(), "threads", threads, 0);
  if (sws_init_context(sws.get(), nullptr, nullptr) < 0) return nullptr;
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // The 1 marks the RGBA source as full range and the 0 the output as limited, so white 255
  // becomes luma 235. The remaining values leave brightness at 0, and contrast and saturation at
  // 1.0 in 16.16 fixed point.
  sws_setColorspaceDetails(sws.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  return sws;
}

std::unique_ptr<AVFrame, FrameFree> rgba_frame(const std::vector<std::uint8_t>& rgba) {
  std::unique_ptr<AVFrame, FrameFree> f(av_frame_alloc());
  f->format = AV_PIX_FMT_RGBA;
  f->width = kCaptureWidth;
  f->height = kCaptureHeight;
  // The frame only borrows the pixels: it holds no buffer reference, so av_frame_free leaves them
  // alone, and the vector must outlive the frame.
  f->data[0] = const_cast<std::uint8_t*>(rgba.data());
  f->linesize[0] = kCaptureWidth * 4;
  return f;
}

std::unique_ptr<AVFrame, FrameFree> nv12_frame(int W, int H) {
  std::unique_ptr<AVFrame, FrameFree> f(av_frame_alloc());
  f->format = AV_PIX_FMT_NV12;
  f->width = W;
  f->height = H;
  // Needs format and size set first. The buffer is reference-counted, so an encoder can hold on to
  // it after our frame is freed.
  av_frame_get_buffer(f.get(), 0);
  return f;
}

// libx264 through libavcodec with the recorder's settings.
std::unique_ptr<AVCodecContext, CodecFree> make_x264(int W, int H, int kbps) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return nullptr;
  std::unique_ptr<AVCodecContext, CodecFree> c(avcodec_alloc_context3(codec));
  c->bit_rate = static_cast<std::int64_t>(kbps) * 1000;
  c->width = W;
  c->height = H;
  c->time_base = AVRational{1, 1000};
  c->framerate = AVRational{30, 1};
  c->sample_aspect_ratio = AVRational{1, 1};
  c->pix_fmt = AV_PIX_FMT_NV12;
  // A key frame every 60 pictures, two seconds at 30 a second; scenecut=0 below keeps scene
  // changes from adding more.
  c->gop_size = 60;
  c->keyint_min = 60;
  c->max_b_frames = 0;
  // These four only label the stream; make_sws does the matching conversion.
  c->colorspace = AVCOL_SPC_BT709;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_BT709;
  c->color_range = AVCOL_RANGE_MPEG;
  // Zero lets x264 choose its thread count from the cores it may use, so CoreLimit must already be
  // in force.
  c->thread_count = 0;
  // Private options must be set before avcodec_open2. With zerolatency there is no look-ahead, so
  // a picture's packet comes out without waiting for later pictures.
  av_opt_set(c->priv_data, "profile", "baseline", 0);
  av_opt_set(c->priv_data, "preset", "veryfast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "x264-params", "scenecut=0:aud=0", 0);
  if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
  return c;
}

struct Args {
  int W, H;
  bool noisy;
  int threads;
};

// The positions follow cases(): height, noisy, threads. A height other than 1080 means 1280 x 720.
Args args_of(const benchmark::State& state) {
  const bool hd = state.range(0) == 1080;
  return Args{hd ? 1920 : 1280, hd ? 1080 : 720, state.range(1) != 0, static_cast<int>(state.range(2))};
}

// Takes seconds summed over n pictures: 0.6 and 0.4 over 100 give 6 ms, 4 ms and a ratio of 1.5.
// With no picture done, the divisor is 1 and the ratio 0.
void report(benchmark::State& state, double ours, double theirs, std::int64_t n) {
  const double count = static_cast<double>(std::max<std::int64_t>(n, 1));
  state.counters["ours_ms"] = ours / count * 1000.0;
  state.counters["anchor_ms"] = theirs / count * 1000.0;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0.0;
}

// Converts each picture twice, ours then swscale's, with a clock reading between. The benchmark
// library's own time covers both, so the comparison is in the counters.
void BM_Conversion_vs_swscale(benchmark::State& state) {
  const Args a = args_of(state);
  CoreLimit cores(a.threads);
  const auto& pics = pictures(a.noisy);
  auto sws = make_sws(a.W, a.H, a.threads);
  if (!sws) return state.SkipWithError("swscale refused the conversion");
  auto dst = nv12_frame(a.W, a.H);
  std::vector<std::uint8_t> nv12;
  const lumenark::encoder::ConversionOptions options{lumenark::encoder::PictureKernel::kBest,
                                                     static_cast<unsigned>(a.threads)};
  double ours = 0, theirs = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    const auto& pic = pics[static_cast<std::size_t>(n) % pics.size()];
    auto t0 = Clock::now();
    lumenark::Status status =
        lumenark::encoder::rgba_to_nv12(pic.data(), pic.size(), kCaptureWidth, kCaptureHeight, a.W, a.H, nv12, options);
    auto t1 = Clock::now();
    auto src = rgba_frame(pic);
    sws_scale_frame(sws.get(), dst.get(), src.get());
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(dst->data[0]);
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
    ++n;
  }
  report(state, ours, theirs, n);
  state.counters["cores"] = cores.granted();
}

void BM_Pass_vs_libav(benchmark::State& state) {
  const Args a = args_of(state);
  CoreLimit cores(a.threads);
  // Both encoders get this rate. At 30 pictures a second, 2500 kbit/s is a budget of about 10.4 kB
  // a picture and 6000 about 25 kB, to hold against ours_kB and anchor_kB.
  const int kbps = a.H == 720 ? 2500 : 6000;
  const auto& pics = pictures(a.noisy);
  auto made = lumenark::encoder::h264_encoder_create(a.W, a.H, 30, kbps, 2);
  if (!made.ok()) return state.SkipWithError(made.message().c_str());
  lumenark::encoder::H264Encoder& ours_encoder = **made;
  auto sws = make_sws(a.W, a.H, a.threads);
  auto x264 = make_x264(a.W, a.H, kbps);
  if (!sws || !x264) return state.SkipWithError("libav refused the anchor's set-up");
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  double ours = 0, theirs = 0;
  std::int64_t n = 0;
  std::size_t our_bytes = 0, their_bytes = 0;
  for (auto _ : state) {
    const auto& pic = pics[static_cast<std::size_t>(n) % pics.size()];
    auto t0 = Clock::now();
    lumenark::Status status = lumenark::encoder::h264_encode_rgba(ours_encoder, pic.data(), pic.size(), kCaptureWidth,
                                                                  kCaptureHeight, n * 33);
    for (const auto& sample : ours_encoder.pending) our_bytes += sample.data.size();
    // Samples left here would be counted again in the next round.
    ours_encoder.pending.clear();
    auto t1 = Clock::now();
    // The anchor: a fresh picture buffer for the encoder to hold, as a libav pipeline makes one.
    auto dst = nv12_frame(a.W, a.H);
    auto src = rgba_frame(pic);
    sws_scale_frame(sws.get(), dst.get(), src.get());
    dst->pts = n * 33;
    avcodec_send_frame(x264.get(), dst.get());
    // Takes packets until the encoder wants another picture; packets left inside could make a
    // later avcodec_send_frame refuse its input.
    while (avcodec_receive_packet(x264.get(), packet.get()) == 0) {
      their_bytes += static_cast<std::size_t>(packet->size);
      av_packet_unref(packet.get());
    }
    auto t2 = Clock::now();
    if (!status.ok()) return state.SkipWithError(status.message().c_str());
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
    ++n;
  }
  report(state, ours, theirs, n);
  state.counters["cores"] = cores.granted();
  state.counters["ours_kB"] = static_cast<double>(our_bytes) / static_cast<double>(std::max<std::int64_t>(n, 1)) / 1000.0;
  state.counters["anchor_kB"] = static_cast<double>(their_bytes) / static_cast<double>(std::max<std::int64_t>(n, 1)) / 1000.0;
}

// {recording height, noisy, threads}
void cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"height", "noisy", "threads"});
  for (int height : {720, 1080})
    for (int noisy : {0, 1})
      for (int threads : {1, 8}) b->Args({height, noisy, threads});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_Conversion_vs_swscale)->Apply(cases);
// The benchmark library may call the function several times with growing iteration counts; each
// call makes new encoders and starts n at 0 again.
BENCHMARK(BM_Pass_vs_libav)->Apply(cases)->MinTime(3.0);

}  // namespace
