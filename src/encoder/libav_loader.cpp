// libavcodec and libavutil, loaded on the first call rather than with the program: with their
// codec libraries they are some forty shared objects, and mapping and relocating them at launch
// delayed every start by about 25 ms although only a recording or a stream encodes. Each function
// the encoders use is defined here under its own name and passes the call on; while the libraries
// cannot be loaded, the look-ups answer nothing (so the encoders report their codec missing) and
// the rest answer an error or do nothing.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

struct Libav {
  void* codec = nullptr;
  void* util = nullptr;
};

const Libav& libav() {
  static Libav loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    // The sonames this program was built against, so that the calls below match their layout.
    loaded.util = dlopen("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    loaded.codec = dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (loaded.util == nullptr || loaded.codec == nullptr) {
      std::fprintf(stderr, "the encoders' libraries could not be loaded: %s\n", dlerror());
    }
  });
  return loaded;
}

template <typename F>
F* resolve(void* library, const char* name) {
  static_assert(sizeof(F*) == sizeof(void*));
  if (library == nullptr) return nullptr;
  return reinterpret_cast<F*>(dlsym(library, name));
}

}  // namespace

// One pointer per function, looked up once. `from` is codec or util.
#define LUMENARK_LIBAV_FN(from, name)                                                     \
  static auto* const fn = resolve<decltype(::name)>(libav().from, #name);

extern "C" {

const AVCodec* avcodec_find_encoder(enum AVCodecID id) {
  LUMENARK_LIBAV_FN(codec, avcodec_find_encoder)
  return fn ? fn(id) : nullptr;
}

const AVCodec* avcodec_find_encoder_by_name(const char* name) {
  LUMENARK_LIBAV_FN(codec, avcodec_find_encoder_by_name)
  return fn ? fn(name) : nullptr;
}

AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
  LUMENARK_LIBAV_FN(codec, avcodec_alloc_context3)
  return fn ? fn(codec) : nullptr;
}

void avcodec_free_context(AVCodecContext** context) {
  LUMENARK_LIBAV_FN(codec, avcodec_free_context)
  if (fn) fn(context);
}

int avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options) {
  LUMENARK_LIBAV_FN(codec, avcodec_open2)
  return fn ? fn(context, codec, options) : AVERROR(ENOSYS);
}

int avcodec_send_frame(AVCodecContext* context, const AVFrame* frame) {
  LUMENARK_LIBAV_FN(codec, avcodec_send_frame)
  return fn ? fn(context, frame) : AVERROR(ENOSYS);
}

int avcodec_receive_packet(AVCodecContext* context, AVPacket* packet) {
  LUMENARK_LIBAV_FN(codec, avcodec_receive_packet)
  return fn ? fn(context, packet) : AVERROR(ENOSYS);
}

AVPacket* av_packet_alloc(void) {
  LUMENARK_LIBAV_FN(codec, av_packet_alloc)
  return fn ? fn() : nullptr;
}

void av_packet_free(AVPacket** packet) {
  LUMENARK_LIBAV_FN(codec, av_packet_free)
  if (fn) fn(packet);
}

void av_packet_unref(AVPacket* packet) {
  LUMENARK_LIBAV_FN(codec, av_packet_unref)
  if (fn) fn(packet);
}

AVFrame* av_frame_alloc(void) {
  LUMENARK_LIBAV_FN(util, av_frame_alloc)
  return fn ? fn() : nullptr;
}

void av_frame_free(AVFrame** frame) {
  LUMENARK_LIBAV_FN(util, av_frame_free)
  if (fn) fn(frame);
}

int av_frame_get_buffer(AVFrame* frame, int align) {
  LUMENARK_LIBAV_FN(util, av_frame_get_buffer)
  return fn ? fn(frame, align) : AVERROR(ENOSYS);
}

int av_channel_layout_copy(AVChannelLayout* to, const AVChannelLayout* from) {
  LUMENARK_LIBAV_FN(util, av_channel_layout_copy)
  return fn ? fn(to, from) : AVERROR(ENOSYS);
}

int av_strerror(int error, char* text, size_t size) {
  LUMENARK_LIBAV_FN(util, av_strerror)
  if (fn) return fn(error, text, size);
  if (size > 0) std::snprintf(text, size, "libav error %d", error);
  return 0;
}

int av_opt_set(void* object, const char* name, const char* value, int flags) {
  LUMENARK_LIBAV_FN(util, av_opt_set)
  return fn ? fn(object, name, value, flags) : AVERROR(ENOSYS);
}

void av_log_set_level(int level) {
  LUMENARK_LIBAV_FN(util, av_log_set_level)
  if (fn) fn(level);
}

}  // extern "C"
