// A stand-in NDI runtime for tests: the entry points of ndi_api.h, each recording its call and its
// arguments as one line ("NDIlib_send_create name=Main clock_video=1 ..."), served from scripted
// sources and frames, and each able to be told to fail. Video sent to a sender made with its video
// clock on is paced at the frame rate it names, as the real runtime paces it.
//
// A sent picture is recorded with its first four bytes and the digest of all its rows (picture_digest
// of standin_control.h). Steered through two extra exports (see standin_control.h): ndi_standin_set(key, value) and
// ndi_standin_calls(). Sources may also come from NDI_STANDIN_SOURCES ("name=url;name=;..."; an empty
// URL is none), and every recorded line is appended to the file NDI_STANDIN_LOG when that is set.
// Built three times: in full, without a required entry point (STANDIN_WITHOUT_REQUIRED), and without
// the optional ones (STANDIN_WITHOUT_OPTIONAL).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ndi_receive/ndi_api.h"
#include "ndi_receive/testing/standin_control.h"

namespace {

using namespace lumenark::ndi_api;
using Clock = std::chrono::steady_clock;

struct Source {
  std::string name;
  std::string url;
  bool has_url = false;
};

struct Receiver {
  std::string source;
  std::uint64_t captures = 0;
};

struct Sender {
  std::string name;
  bool clock_video = false;
  Clock::time_point next_frame{};
};

struct VideoScript {
  int width = 0;
  int height = 0;
  int padding = 16;  // bytes after each row
};

struct AudioScript {
  int rate = 0;
  int channels = 0;
  int samples = 0;
};

// Receivers are detached threads that go on calling in while the process ends, as a real runtime's
// callers do: what they reach is never destroyed.
std::mutex& mutex = *new std::mutex;
std::vector<std::string>& calls = *new std::vector<std::string>;  // guarded by mutex
std::set<std::string>& failing = *new std::set<std::string>;      // guarded by mutex
std::vector<Source>& sources = *new std::vector<Source>;          // guarded by mutex
bool sources_from_env = false;     // guarded by mutex
VideoScript video_script;          // guarded by mutex
AudioScript audio_script;          // guarded by mutex
int connections = 2;               // guarded by mutex
std::string& calls_text = *new std::string;  // guarded by mutex; what ndi_standin_calls answered last

void load_env_sources() {
  if (sources_from_env) return;
  sources_from_env = true;
  const char* env = std::getenv("NDI_STANDIN_SOURCES");
  if (env == nullptr) return;
  std::stringstream list(env);
  std::string item;
  while (std::getline(list, item, ';')) {
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    Source s;
    s.name = item.substr(0, eq);
    if (eq != std::string::npos && eq + 1 < item.size()) {
      s.url = item.substr(eq + 1);
      s.has_url = true;
    }
    sources.push_back(s);
  }
}

void record(const std::string& line) {
  std::lock_guard lock(mutex);
  calls.push_back(line);
  if (const char* path = std::getenv("NDI_STANDIN_LOG")) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
}

bool fails(const char* call) {
  std::lock_guard lock(mutex);
  return failing.count(call) != 0;
}

std::string text(const char* s) { return s == nullptr ? "(null)" : std::string(s); }

std::string four_cc_text(std::uint32_t code) {
  std::string out(4, ' ');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((code >> (8 * i)) & 0xff);
  return out;
}

// Storage of one delivered frame, freed by the matching free call.
struct Delivered {
  std::vector<std::uint8_t> pixels;
  std::vector<float> samples;
};
// Keyed by the data pointer; guarded by mutex, and never destroyed, as the state above.
std::map<const void*, Delivered*>& delivered = *new std::map<const void*, Delivered*>;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int ndi_standin_set(const char* key, const char* value) {
  const std::string k = key;
  const std::string v = value == nullptr ? "" : value;
  std::lock_guard lock(mutex);
  if (k == "fail") {
    failing.insert(v);
  } else if (k == "unfail") {
    failing.erase(v);
  } else if (k == "source") {  // "name\turl", or "name" alone for a source without URL
    const std::size_t tab = v.find('\t');
    Source s;
    s.name = v.substr(0, tab);
    if (tab != std::string::npos) {
      s.url = v.substr(tab + 1);
      s.has_url = true;
    }
    sources.push_back(s);
  } else if (k == "clear-sources") {
    sources.clear();
  } else if (k == "video") {  // "WIDTHxHEIGHT", "" for none
    video_script = {};
    std::sscanf(v.c_str(), "%dx%d", &video_script.width, &video_script.height);
  } else if (k == "audio") {  // "RATE/CHANNELS/SAMPLES", "" for none
    audio_script = {};
    std::sscanf(v.c_str(), "%d/%d/%d", &audio_script.rate, &audio_script.channels, &audio_script.samples);
  } else if (k == "connections") {
    connections = std::atoi(v.c_str());
  } else if (k == "clear-calls") {
    calls.clear();
  } else {
    return 0;
  }
  return 1;
}

// Every recorded call so far, one line each; valid until the next call of this function.
__attribute__((visibility("default"))) const char* ndi_standin_calls() {
  std::lock_guard lock(mutex);
  calls_text.clear();
  for (const std::string& line : calls) calls_text += line + "\n";
  return calls_text.c_str();
}

bool NDIlib_initialize() {
  const bool ok = !fails("NDIlib_initialize");
  record(std::string("NDIlib_initialize answer=") + (ok ? "1" : "0"));
  return ok;
}

Instance NDIlib_find_create_v2(const FindSettings* settings) {
  record("NDIlib_find_create_v2 show_local=" + std::to_string(settings->show_local_sources) +
         " groups=" + text(settings->groups) + " extra_ips=" + text(settings->extra_ips));
  if (fails("NDIlib_find_create_v2")) return nullptr;
  return new int(0);
}

bool NDIlib_find_wait_for_sources(Instance, std::uint32_t timeout_ms) {
  record("NDIlib_find_wait_for_sources timeout_ms=" + std::to_string(timeout_ms));
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint32_t>(timeout_ms, 5000)));
  return false;
}

const SourceRecord* NDIlib_find_get_current_sources(Instance, std::uint32_t* count) {
  record("NDIlib_find_get_current_sources");
  // The array stays valid until the next call, as the runtime's own does.
  static std::vector<SourceRecord> records;
  static std::vector<Source> held;
  std::lock_guard lock(mutex);
  load_env_sources();
  held = sources;
  records.clear();
  for (const Source& s : held) records.push_back({s.name.c_str(), s.has_url ? s.url.c_str() : nullptr});
  *count = static_cast<std::uint32_t>(records.size());
  return records.data();
}

Instance NDIlib_recv_create_v3(const ReceiveSettings* settings) {
  record("NDIlib_recv_create_v3 name=" + text(settings->source.name) + " url=" + text(settings->source.url_address) +
         " color_format=" + std::to_string(settings->color_format) + " bandwidth=" + std::to_string(settings->bandwidth) +
         " fields=" + std::to_string(settings->allow_video_fields) + " receiver=" + text(settings->receiver_name));
  if (fails("NDIlib_recv_create_v3")) return nullptr;
  return new Receiver{text(settings->source.name)};
}

void NDIlib_recv_destroy(Instance instance) {
  record("NDIlib_recv_destroy source=" + static_cast<Receiver*>(instance)->source);
  delete static_cast<Receiver*>(instance);
}

#ifndef STANDIN_WITHOUT_REQUIRED
std::int32_t NDIlib_recv_capture_v2(Instance instance, VideoFrame* video, AudioFrame* audio, void* metadata,
                                    std::uint32_t timeout_ms) {
  Receiver* receiver = static_cast<Receiver*>(instance);
  record("NDIlib_recv_capture_v2 source=" + receiver->source + " audio=" + (audio ? "1" : "0") +
         " metadata=" + (metadata ? "1" : "0") + " timeout_ms=" + std::to_string(timeout_ms));
  if (fails("NDIlib_recv_capture_v2")) return kFrameError;
  VideoScript v;
  AudioScript a;
  {
    std::lock_guard lock(mutex);
    v = video_script;
    a = audio_script;
  }
  const bool has_video = v.width > 0 && v.height > 0;
  const bool has_audio = a.rate > 0 && a.channels > 0 && a.samples > 0 && audio != nullptr;
  if (!has_video && !has_audio) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return kFrameNone;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool give_video = has_video && (!has_audio || receiver->captures % 2 == 0);
  receiver->captures += 1;
  auto* storage = new Delivered;
  if (give_video) {
    const int stride = v.width * 4 + v.padding;
    storage->pixels.assign(static_cast<std::size_t>(stride) * v.height, 0xff);
    for (int y = 0; y < v.height; ++y) {
      for (int x = 0; x < v.width; ++x) {
        std::uint8_t* p = &storage->pixels[static_cast<std::size_t>(y) * stride + x * 4];
        p[0] = 0x20;  // blue
        p[1] = 0x80;  // green
        p[2] = 0xe0;  // red
      }
    }
    *video = VideoFrame{v.width, v.height, kFourCcBgrx, 30000, 1001, 0.0f, kFrameFormatProgressive,
                        0, storage->pixels.data(), stride, nullptr, 0};
    std::lock_guard lock(mutex);
    delivered[storage->pixels.data()] = storage;
    return kFrameVideo;
  }
  // Channel c, sample j: c + j / samples, so each channel and its order can be told apart.
  storage->samples.resize(static_cast<std::size_t>(a.channels) * a.samples);
  for (int c = 0; c < a.channels; ++c) {
    for (int j = 0; j < a.samples; ++j) storage->samples[static_cast<std::size_t>(c) * a.samples + j] = c + float(j) / a.samples;
  }
  *audio = AudioFrame{a.rate, a.channels, a.samples, 0, storage->samples.data(), a.samples * 4, nullptr, 0};
  std::lock_guard lock(mutex);
  delivered[storage->samples.data()] = storage;
  return kFrameAudio;
}
#endif

void NDIlib_recv_free_video_v2(Instance, const VideoFrame* video) {
  record("NDIlib_recv_free_video_v2 width=" + std::to_string(video->width));
  std::lock_guard lock(mutex);
  auto found = delivered.find(video->data);
  if (found == delivered.end()) return;
  delete found->second;
  delivered.erase(found);
}

void NDIlib_recv_free_audio_v2(Instance, const AudioFrame* audio) {
  record("NDIlib_recv_free_audio_v2 samples=" + std::to_string(audio->samples));
  std::lock_guard lock(mutex);
  auto found = delivered.find(audio->data);
  if (found == delivered.end()) return;
  delete found->second;
  delivered.erase(found);
}

bool NDIlib_recv_ptz_is_supported(Instance) {
  record("NDIlib_recv_ptz_is_supported");
  return !fails("NDIlib_recv_ptz_is_supported");
}

bool NDIlib_recv_ptz_pan_tilt_speed(Instance, float pan, float tilt) {
  record("NDIlib_recv_ptz_pan_tilt_speed pan=" + std::to_string(pan) + " tilt=" + std::to_string(tilt));
  return !fails("NDIlib_recv_ptz_pan_tilt_speed");
}

bool NDIlib_recv_ptz_zoom_speed(Instance, float speed) {
  record("NDIlib_recv_ptz_zoom_speed speed=" + std::to_string(speed));
  return !fails("NDIlib_recv_ptz_zoom_speed");
}

bool NDIlib_recv_ptz_focus_speed(Instance, float speed) {
  record("NDIlib_recv_ptz_focus_speed speed=" + std::to_string(speed));
  return !fails("NDIlib_recv_ptz_focus_speed");
}

bool NDIlib_recv_ptz_auto_focus(Instance) {
  record("NDIlib_recv_ptz_auto_focus");
  return !fails("NDIlib_recv_ptz_auto_focus");
}

bool NDIlib_recv_ptz_store_preset(Instance, std::int32_t preset) {
  record("NDIlib_recv_ptz_store_preset preset=" + std::to_string(preset));
  return !fails("NDIlib_recv_ptz_store_preset");
}

#ifndef STANDIN_WITHOUT_OPTIONAL
bool NDIlib_recv_ptz_recall_preset(Instance, std::int32_t preset, float speed) {
  record("NDIlib_recv_ptz_recall_preset preset=" + std::to_string(preset) + " speed=" + std::to_string(speed));
  return !fails("NDIlib_recv_ptz_recall_preset");
}
#endif

Instance NDIlib_send_create(const SendSettings* settings) {
  record("NDIlib_send_create name=" + text(settings->name) + " groups=" + text(settings->groups) +
         " clock_video=" + std::to_string(settings->clock_video) + " clock_audio=" + std::to_string(settings->clock_audio));
  if (fails("NDIlib_send_create")) return nullptr;
  return new Sender{text(settings->name), settings->clock_video, Clock::now()};
}

void NDIlib_send_destroy(Instance instance) {
  record("NDIlib_send_destroy name=" + static_cast<Sender*>(instance)->name);
  delete static_cast<Sender*>(instance);
}

void NDIlib_send_send_video_v2(Instance instance, const VideoFrame* f) {
  std::ostringstream line;
  line << "NDIlib_send_send_video_v2 width=" << f->width << " height=" << f->height << " fourcc=" << four_cc_text(f->four_cc)
       << " rate=" << f->frame_rate_numerator << "/" << f->frame_rate_denominator << " aspect=" << f->picture_aspect_ratio
       << " format=" << f->frame_format << " timecode=" << f->timecode << " stride=" << f->line_stride_bytes
       << " metadata=" << text(f->metadata) << " timestamp=" << f->timestamp << " first=" << int(f->data[0]) << ","
       << int(f->data[1]) << "," << int(f->data[2]) << "," << int(f->data[3]) << " digest="
       << (f->width > 0 && f->height > 0 && f->line_stride_bytes >= f->width * 4
               ? lumenark::ndi_receive::testing::picture_digest(f->data, std::size_t(f->width) * 4, std::size_t(f->height),
                                                                std::size_t(f->line_stride_bytes))
               : std::string("none"));
  record(line.str());
  Sender* sender = static_cast<Sender*>(instance);
  if (sender->clock_video && f->frame_rate_numerator > 0 && f->frame_rate_denominator > 0) {
    // The video clock: one frame period after the previous frame, or now when the sender fell behind.
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(f->frame_rate_denominator) / f->frame_rate_numerator));
    sender->next_frame = std::max(sender->next_frame + period, Clock::now());
    std::this_thread::sleep_until(sender->next_frame);
  }
}

#ifndef STANDIN_WITHOUT_OPTIONAL
void NDIlib_send_send_audio_v2(Instance, const AudioFrame* f) {
  const float* right = reinterpret_cast<const float*>(reinterpret_cast<const std::uint8_t*>(f->data) + f->channel_stride_bytes);
  std::ostringstream line;
  line << "NDIlib_send_send_audio_v2 rate=" << f->sample_rate << " channels=" << f->channels << " samples=" << f->samples
       << " timecode=" << f->timecode << " stride=" << f->channel_stride_bytes << " metadata=" << text(f->metadata)
       << " timestamp=" << f->timestamp << " left0=" << f->data[0] << " right0=" << right[0];
  record(line.str());
}
#endif

#ifndef STANDIN_WITHOUT_REQUIRED
std::int32_t NDIlib_send_get_no_connections(Instance, std::uint32_t timeout_ms) {
  record("NDIlib_send_get_no_connections timeout_ms=" + std::to_string(timeout_ms));
  std::lock_guard lock(mutex);
  return connections;
}
#endif

}  // extern "C"
