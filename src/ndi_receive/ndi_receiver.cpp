/*
 * Serves pictures, sound and camera control of NDI sources by name, through a shared registry of
 * receivers. Callers enter through receiver_for, which finds a receiver or starts one with its own
 * receive_loop thread and renews its idle time. Callers leave request times in the receiver, and
 * the loop reads them on each pass to decide whether to encode pictures, take sound or end.
 * Results come back through the frame slot and the sound queue; camera orders go straight to the
 * runtime instance the loop publishes.
 */
#include "ndi_receive/ndi_receiver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>

#include "frame-jpeg/frame_answer.h"
#include "frame-jpeg/frame_jpeg.h"
#include "ndi_receive/ndi_runtime.h"
#include "shell/plugins/log/log.h"

namespace lumenark::ndi_receive {
namespace {

using namespace std::chrono_literals;

constexpr auto kIdleEnd = 3s;
constexpr auto kRequestFresh = 3s;
constexpr auto kNoPictureWarning = 5s;
constexpr auto kEncodeGap = 30ms;
// Has to stay below kIdleEnd: a caller touches its receiver before it waits, not during the wait,
// so a longer wait could outlast the receive thread.
constexpr auto kFrameWait = 1500ms;
constexpr auto kSoundWait = 100ms;
constexpr std::size_t kSoundWaitFloats = 1920;  // 20 ms of stereo
constexpr std::uint32_t kCaptureTimeoutMs = 250;
constexpr std::uint32_t kMaxWidth = 1920;
constexpr std::uint8_t kQuality = 80;
constexpr char kReceiverName[] = "Lumenark";
constexpr char kLogTarget[] = "ndi_receive";

std::mutex registry_mutex;
std::map<std::string, std::shared_ptr<NdiReceiver>> registry;  // guarded by registry_mutex

Clock::time_point long_ago(Clock::time_point now) {
  // A receiver made for sound or camera control must not start encoding pictures.
  if (now.time_since_epoch() < kRequestFresh) return now;
  return now - kRequestFresh;
}

void touch(NdiReceiver& receiver) {
  std::lock_guard lock(receiver.touch_mutex);
  receiver.last_touched = Clock::now();
}

// Posts before it forgets, so callers already waiting on the slot wake with the text. The next
// call for the name then makes a new receiver and tries the set-up again.
void set_up_failed(const std::shared_ptr<NdiReceiver>& receiver, const char* text) {
  post_frame(receiver->slot, fail(text));
  forget_receiver(receiver);
}

}  // namespace

NdiReceiver::NdiReceiver(std::string source_name) : name(std::move(source_name)) {
  const Clock::time_point now = Clock::now();
  // Set here rather than left to the creator's touch, because the new thread may reach its idle
  // check first and would take an epoch value for long idleness.
  last_touched = now;
  last_frame_request = long_ago(now);
}

bool append_sound_frame(SoundState& sound, const ndi_api::AudioFrame& frame) {
  if (frame.sample_rate < kLowestSoundRate || frame.sample_rate > kHighestSoundRate) return false;
  const float* left = frame.data;
  const float* right = left;
  if (frame.channels >= 2) {
    right = reinterpret_cast<const float*>(reinterpret_cast<const std::uint8_t*>(frame.data) + frame.channel_stride_bytes);
  }
  const std::size_t n = static_cast<std::size_t>(frame.samples);
  // Pairs in, pairs out: the queue stays within its bound however long the frame is.
  auto push = [&sound](float l, float r) {
    if (sound.queue.size() + 2 > kSoundQueueFloats) {
      sound.queue.pop_front();
      sound.queue.pop_front();
    }
    sound.queue.push_back(l);
    sound.queue.push_back(r);
  };
  if (frame.sample_rate == 48000) {
    for (std::size_t j = 0; j < n; ++j) push(left[j], right[j]);
  } else {
    const double step = frame.sample_rate / 48000.0;
    // The position counts input samples from the start of this frame, and each output lies between
    // samples i - 1 and i, with the previous frame's last sample serving as index -1. At 24,000 Hz
    // the step is 0.5, so a first frame of 1, 2 gives 0, 0.5, 1, 1.5. The output runs one input
    // sample late, which lets frames join without looking ahead.
    while (sound.resample_position < static_cast<double>(n)) {
      const std::size_t i = static_cast<std::size_t>(std::floor(sound.resample_position));
      const float prev_left = i == 0 ? sound.last_left : left[i - 1];
      const float prev_right = i == 0 ? sound.last_right : right[i - 1];
      const float frac = static_cast<float>(sound.resample_position - static_cast<double>(i));
      push((left[i] - prev_left) * frac + prev_left, (right[i] - prev_right) * frac + prev_right);
      sound.resample_position += step;
    }
    // Carries the overshoot into the next frame: at 96,000 Hz (step 2) a frame of 3 samples is
    // read at 0 and 2, the position reaches 4, and the next frame starts at 1.
    sound.resample_position -= static_cast<double>(n);
  }
  // Kept after a 48,000 Hz frame too, so a later frame at another rate has its left-hand
  // neighbour. With no samples, n - 1 would wrap round.
  sound.last_left = left[n - 1];
  sound.last_right = right[n - 1];
  return true;
}

void post_frame(FrameSlot& slot, Result<std::vector<std::uint8_t>> outcome) {
  {
    std::lock_guard lock(slot.mutex);
    slot.sequence += 1;
    if (outcome.ok()) {
      slot.jpeg = std::move(outcome).value();
      slot.error.reset();
    } else {
      // The previous JPEG stays in the slot, but latest_frame looks at the error first and doesn't
      // hand it out while the error stands.
      slot.error = outcome.message();
    }
  }
  slot.posted.notify_all();
}

void forget_receiver(const std::shared_ptr<NdiReceiver>& receiver) {
  std::lock_guard lock(registry_mutex);
  auto found = registry.find(receiver->name);
  if (found != registry.end() && found->second == receiver) registry.erase(found);
}

bool receiver_registered(const std::string& name) {
  std::lock_guard lock(registry_mutex);
  return registry.count(name) != 0;
}

std::shared_ptr<NdiReceiver> receiver_for(const std::string& name) {
  std::shared_ptr<NdiReceiver> receiver;
  bool started = true;
  {
    // Held from the lookup through the thread start, so callers racing for one name share a single
    // receiver and thread.
    std::lock_guard lock(registry_mutex);
    auto found = registry.find(name);
    if (found != registry.end()) {
      receiver = found->second;
    } else {
      receiver = std::make_shared<NdiReceiver>(name);
      registry.emplace(name, receiver);
      try {
        std::thread(receive_loop, receiver).detach();
      } catch (const std::system_error&) {
        // No thread: the receiver must not stay registered, and this caller hears why.
        registry.erase(name);
        started = false;
      }
    }
  }
  if (!started) post_frame(receiver->slot, fail(kCouldNotOpen));
  touch(*receiver);
  return receiver;
}

Result<std::vector<std::uint8_t>> latest_frame(const std::string& name, std::uint64_t seen) {
  std::shared_ptr<NdiReceiver> receiver = receiver_for(name);
  {
    std::lock_guard lock(receiver->touch_mutex);
    receiver->last_frame_request = Clock::now();
  }
  FrameSlot& slot = receiver->slot;
  std::unique_lock lock(slot.mutex);
  // Tests for a different number, not a higher one: a new receiver counts from 1 again, and a
  // caller that last saw 240 must still be woken by picture 1. A timeout isn't an error by itself;
  // the slot is answered as it stands.
  slot.posted.wait_for(lock, kFrameWait, [&] { return slot.sequence != 0 && slot.sequence != seen; });
  if (slot.error) return fail(*slot.error);
  return frame_jpeg::frame_answer(slot.sequence, seen, slot.jpeg);
}

Result<std::vector<std::uint8_t>> take_audio(const std::string& name) {
  if (!ndi_runtime()) return fail(kMissing);
  std::shared_ptr<NdiReceiver> receiver = receiver_for(name);
  std::vector<float> floats;
  {
    std::unique_lock lock(receiver->sound_mutex);
    SoundState& sound = receiver->sound;
    // The first call, or one after a gap of 3 s or more, skips the wait; setting last_request
    // below is what makes the loop collect sound. A wait that times out still succeeds with
    // whatever is queued, even nothing.
    if (sound.last_request && Clock::now() - *sound.last_request < kRequestFresh) {
      receiver->sound_appended.wait_for(lock, kSoundWait, [&] { return sound.queue.size() >= kSoundWaitFloats; });
    }
    sound.last_request = Clock::now();
    floats.assign(sound.queue.begin(), sound.queue.end());
    sound.queue.clear();
  }
  std::vector<std::uint8_t> bytes(floats.size() * 4);
  for (std::size_t i = 0; i < floats.size(); ++i) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &floats[i], 4);
    // Shifting puts the low byte first on any host: 1.0 has the bits 0x3F800000 and becomes 00 00
    // 80 3F.
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  return bytes;
}

namespace {

// Runs `call(ptz, instance)` under the instance mutex; false when anything is missing.
template <typename Call>
bool with_camera(const std::string& name, Call call) {
  const std::optional<NdiRuntime>& runtime = ndi_runtime();
  // The receiver is made in any case, so a later call finds it connected.
  std::shared_ptr<NdiReceiver> receiver = receiver_for(name);
  if (!runtime || !runtime->ptz) return false;
  std::lock_guard lock(receiver->instance_mutex);
  if (receiver->instance == nullptr) return false;
  return call(*runtime->ptz, receiver->instance);
}

float limit(float value, float low, float high) { return std::clamp(value, low, high); }

}  // namespace

bool ptz_supported(const std::string& name) {
  return with_camera(name, [](const PtzEntries& ptz, ndi_api::Instance instance) { return ptz.is_supported(instance); });
}

bool ptz_move(const std::string& name, const visca::PtzMove& order) {
  return with_camera(name, [&order](const PtzEntries& ptz, ndi_api::Instance instance) {
    struct Send {
      const PtzEntries& ptz;
      ndi_api::Instance instance;
      // The runtime's pan runs the other way from ours.
      bool operator()(const visca::PanTilt& m) const {
        // Limited first, then negated: a pan of 1.5 goes out as -1, while a tilt of -0.25 goes out
        // unchanged.
        return ptz.pan_tilt_speed(instance, -limit(m.pan, -1, 1), limit(m.tilt, -1, 1));
      }
      bool operator()(const visca::Zoom& m) const { return ptz.zoom_speed(instance, limit(m.speed, -1, 1)); }
      bool operator()(const visca::Focus& m) const { return ptz.focus_speed(instance, limit(m.speed, -1, 1)); }
      bool operator()(const visca::AutoFocus&) const { return ptz.auto_focus(instance); }
      bool operator()(const visca::Recall& m) const {
        return ptz.recall_preset(instance, std::clamp(m.preset, 0, 99), limit(m.speed, 0, 1));
      }
      bool operator()(const visca::Store& m) const { return ptz.store_preset(instance, std::clamp(m.preset, 0, 99)); }
    };
    return std::visit(Send{ptz, instance}, order.order);
  });
}

void receive_loop(std::shared_ptr<NdiReceiver> receiver) {
  const std::optional<std::string> url = source_url(receiver->name);
  const std::optional<NdiRuntime>& runtime = ndi_runtime();
  if (!runtime) return set_up_failed(receiver, kRuntimeMissing);
  // The name is passed on as a C string, which would end at the zero byte and ask for a different,
  // shorter name.
  if (receiver->name.find('\0') != std::string::npos) return set_up_failed(receiver, kNameUnusable);
  ndi_api::ReceiveSettings settings{};
  settings.source.name = receiver->name.c_str();
  settings.source.url_address = url ? url->c_str() : nullptr;
  settings.color_format = ndi_api::kColorFormatBgrxBgra;
  settings.bandwidth = ndi_api::kBandwidthHighest;
  settings.allow_video_fields = false;
  settings.receiver_name = kReceiverName;
  const ndi_api::Instance instance = runtime->recv_create(&settings);
  if (instance == nullptr) return set_up_failed(receiver, kCouldNotOpen);
  {
    std::lock_guard lock(receiver->instance_mutex);
    // From here on camera calls can use the instance. The loop keeps using its local copy without
    // the lock, since this thread alone clears and destroys it.
    receiver->instance = instance;
  }
  Clock::time_point last_picture = Clock::now();
  std::optional<Clock::time_point> last_encode;
  bool no_picture_warned = false;
  bool odd_rate_warned = false;  // once per receiver, not once per frame

  for (;;) {
    Clock::time_point now = Clock::now();
    bool pictures_wanted = false;
    {
      std::lock_guard lock(receiver->touch_mutex);
      if (now - receiver->last_touched >= kIdleEnd) break;
      pictures_wanted = now - receiver->last_frame_request < kRequestFresh;
    }
    bool sound_wanted = false;
    {
      std::lock_guard lock(receiver->sound_mutex);
      SoundState& sound = receiver->sound;
      sound_wanted = sound.last_request && now - *sound.last_request < kRequestFresh;
      // Sound is no longer asked for: what is queued would be stale for the next listener, and the
      // zeroed carry keeps new sound from being blended with the old.
      if (!sound_wanted && !sound.queue.empty()) {
        sound.queue.clear();
        sound.resample_position = 0.0;
        sound.last_left = 0.0f;
        sound.last_right = 0.0f;
      }
    }
    ndi_api::VideoFrame video{};
    ndi_api::AudioFrame audio{};
    // With a null audio pointer the runtime delivers no sound. The timeout also bounds how late
    // the loop notices idleness or a new request.
    const std::int32_t type =
        runtime->recv_capture(instance, &video, sound_wanted ? &audio : nullptr, nullptr, kCaptureTimeoutMs);
    if (type == ndi_api::kFrameVideo) {
      last_picture = Clock::now();
      const bool encodable = video.data != nullptr && video.width > 0 && video.height > 0 &&
                             (video.four_cc == ndi_api::kFourCcBgrx || video.four_cc == ndi_api::kFourCcBgra);
      // The gap runs from the end of the last encode to this frame's arrival: after an encode that
      // ended at 5 ms, a frame must arrive at 35 ms or later.
      if (pictures_wanted && (!last_encode || last_picture - *last_encode >= kEncodeGap) && encodable) {
        const std::size_t width = static_cast<std::size_t>(video.width);
        const std::size_t height = static_cast<std::size_t>(video.height);
        // A negative stride cannot be read as rows from the start: the encoder refuses it as odd.
        const std::size_t stride = video.line_stride_bytes > 0 ? static_cast<std::size_t>(video.line_stride_bytes) : 0;
        // The last row needs no padding: width 2, height 3 and stride 16 give 16 * 2 + 8 = 40
        // bytes, not 48. A stride shorter than a row gives 0.
        const std::size_t length = stride >= width * 4 ? stride * (height - 1) + width * 4 : 0;
        Result<std::vector<std::uint8_t>> jpeg =
            frame_jpeg::encode_bgra_frame({video.data, length}, static_cast<std::uint32_t>(video.width),
                                          static_cast<std::uint32_t>(video.height), stride, kMaxWidth, kQuality);
        const bool posted_picture = jpeg.ok();
        post_frame(receiver->slot, std::move(jpeg));
        // Set after a failed encode too, so pictures the encoder refuses are also held to the gap.
        last_encode = Clock::now();
        if (posted_picture) no_picture_warned = false;
      }
      // Skipped frames come here as well, since each captured frame must be given back. It follows
      // the encode, which is handed video.data itself, not a copy.
      runtime->recv_free_video(instance, &video);
    } else if (type == ndi_api::kFrameAudio) {
      if (audio.channels >= 1 && audio.samples >= 1 && audio.data != nullptr) {
        bool appended = false;
        {
          std::lock_guard lock(receiver->sound_mutex);
          appended = append_sound_frame(receiver->sound, audio);
        }
        if (appended) {
          receiver->sound_appended.notify_all();
        } else if (!odd_rate_warned) {
          log::warn(kLogTarget, "The NDI source " + receiver->name + " sends sound at " + std::to_string(audio.sample_rate) +
                                    " Hz; its sound is left out");
          odd_rate_warned = true;
        }
      }
      runtime->recv_free_audio(instance, &audio);
    } else if (type == ndi_api::kFrameError) {
      // An error can come back before the capture timeout is used up; the pause keeps the loop
      // from spinning.
      std::this_thread::sleep_for(250ms);
    }
    // Posted once per outage: the flag stays set until a picture has been encoded and posted.
    // Until then the error remains in the slot for later latest_frame calls.
    if (pictures_wanted && !no_picture_warned && Clock::now() - last_picture >= kNoPictureWarning) {
      post_frame(receiver->slot, fail("No picture from " + receiver->name + ". Check it's on and on this network."));
      no_picture_warned = true;
    }
  }
  {
    std::lock_guard lock(receiver->instance_mutex);
    receiver->instance = nullptr;
    runtime->recv_destroy(instance);
  }
  forget_receiver(receiver);
}

}  // namespace lumenark::ndi_receive
