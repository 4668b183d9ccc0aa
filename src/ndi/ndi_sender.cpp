/*
 * Sends the program picture and the bus sound to NDI from a detached thread, while the command
 * functions only read and set shared state. ndi_start finds the runtime, acquires the program
 * feed, puts a new NdiSender in the slot and spawns sender_thread; its loop then copies and sends
 * pictures and writes counts into the sender's state, where ndi_sender_status reads them. ndi_stop
 * raises a flag that the loop checks on each pass. A normal end empties the slot, whereas a failed
 * start leaves its sender there so that the error can still be read.
 */
#include "ndi/ndi_sender.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "audio/audio_bus.h"
#include "ndi_receive/ndi_runtime.h"
#include "ndi_receive/runtime_module.h"
#include "program/program_feed.h"

namespace lumenark::ndi {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kStatusEveryFrames = 15;
// One picture at 30 a second covers 1600 sound frames, so a pass can take up to six pictures'
// worth and catch up after a delay.
constexpr std::uint64_t kSoundFramesPerPass = 9600;  // 200 ms at 48 kHz

std::mutex slot_mutex;
std::shared_ptr<NdiSender> slot;  // guarded by slot_mutex

// Kept apart from the slot because the two end at different times: a failed sender stays in the
// slot after its thread is gone, and a stopped one leaves the slot before its thread ends.
std::atomic<std::uint32_t> threads_running{0};

// Returns a copy of the pointer, so the sender stays alive for the caller even if the slot is
// emptied or refilled meanwhile.
std::shared_ptr<NdiSender> current_sender() {
  std::lock_guard lock(slot_mutex);
  return slot;
}

// Both fields change under one lock, so a snapshot cannot show the failed start as stopped without
// its error text.
void set_failed(NdiSender& sender, const char* text) {
  std::lock_guard lock(sender.state_mutex);
  sender.state.running = false;
  sender.state.error = text;
}

shell::Json refusal(const std::string& text) {
  return shell::sorted_object(shell::Json{{"running", false}, {"error", text}, {"missing", true}});
}

// The feed is released before the count drops, so a count of zero means these threads have given
// up their hold on the feed too.
void sender_thread(std::string name, NdiSendEntries entries, std::shared_ptr<NdiSender> sender) {
  ndi_sender_loop(name, entries, sender);
  program::release_program_feed();
  threads_running.fetch_sub(1);
}

}  // namespace

// The state starts with running true, so a second ndi_start is turned away even before the new
// thread has done anything.
NdiSender::NdiSender(std::string source_name) : created(std::chrono::steady_clock::now()) {
  state.name = std::move(source_name);
}

bool NdiSender::stop_requested() {
  std::lock_guard lock(control_mutex);
  return stop;
}

void NdiSender::request_stop() {
  std::lock_guard lock(control_mutex);
  stop = true;
}

NdiSenderState NdiSender::snapshot() {
  std::lock_guard lock(state_mutex);
  return state;
}

std::vector<std::string> ndi_runtime_candidates() {
  std::vector<std::string> candidates;
  if (const char* env = std::getenv(kRuntimeEnvVar)) {
    std::string folder = env;
    // A relative folder would be looked up from wherever the program happens to run: never load
    // code from there.
    if (!folder.empty() && folder.front() == '/' && ndi_receive::to_valid_utf8(env) == folder) {
      while (!folder.empty() && folder.back() == '/') folder.pop_back();
      // "/opt/ndi///" gives "/opt/ndi/libndi.so.6"; "/" alone is trimmed to nothing and gives
      // "/libndi.so.6".
      candidates.push_back(folder + "/" + kRuntimeFileName);
    }
  }
  candidates.emplace_back(kInstalledRuntime);
  candidates.emplace_back(kRuntimeFileName);
  return candidates;
}

Result<NdiSendEntries> load_send_entries(const std::vector<std::string>& candidates) {
  using ndi_receive::resolve_entry_point;
  for (const std::string& path : candidates) {
    ndi_receive::RuntimeModule module = ndi_receive::open_runtime_module(path);
    if (module == nullptr) continue;
    // A fresh table for each candidate, so pointers from a rejected module never mix with those of
    // the next.
    NdiSendEntries e;
    if (!resolve_entry_point(module, "NDIlib_initialize", e.initialize) ||
        !resolve_entry_point(module, "NDIlib_send_create", e.send_create) ||
        !resolve_entry_point(module, "NDIlib_send_destroy", e.send_destroy) ||
        !resolve_entry_point(module, "NDIlib_send_send_video_v2", e.send_video) ||
        !resolve_entry_point(module, "NDIlib_send_get_no_connections", e.get_no_connections)) {
      continue;
    }
    resolve_entry_point(module, "NDIlib_send_send_audio_v2", e.send_audio);
    return e;
  }
  return fail(kRuntimeMissing);
}

Result<NdiSendEntries> load_ndi_runtime() { return load_send_entries(ndi_runtime_candidates()); }

void share_ndi_runtime_paths() { ndi_receive::set_library_paths(ndi_runtime_candidates()); }

shell::Json ndi_sender_status() {
  std::shared_ptr<NdiSender> sender = current_sender();
  // With no sender, availability is worked out anew on each call by trying the candidates.
  if (!sender) return shell::sorted_object(shell::Json{{"running", false}, {"available", load_ndi_runtime().ok()}});
  const NdiSenderState s = sender->snapshot();
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - sender->created);
  return shell::sorted_object(shell::Json{
      {"running", s.running},
      {"available", true},
      {"name", s.name},
      {"frames", s.frames},
      {"receivers", s.receiver_count},
      {"error", s.error ? shell::Json(*s.error) : shell::Json(nullptr)},
      {"elapsed_s", static_cast<std::uint64_t>(elapsed.count())},
  });
}

shell::Json ndi_start(shell::App& app, const std::string& label, const std::string& name) {
  // Copied out so that both locks are free before ndi_sender_status runs: it takes slot_mutex
  // again, which would deadlock if still held here.
  bool running = false;
  {
    std::lock_guard lock(slot_mutex);
    if (slot) {
      std::lock_guard state_lock(slot->state_mutex);
      running = slot->state.running;
    }
  }
  // A sender that failed to start is replaced, so one failure does not block every later start.
  if (running) return ndi_sender_status();
  // Done before anything is acquired, so a refusal leaves the feed, the slot and the thread count
  // as they were.
  Result<NdiSendEntries> entries = load_ndi_runtime();
  if (!entries.ok()) return refusal(entries.message());
  program::acquire_program_feed(app, label);
  auto sender = std::make_shared<NdiSender>(name);
  {
    std::lock_guard lock(slot_mutex);
    slot = sender;
  }
  // Counted before the thread exists; otherwise a thread that failed at once could subtract first
  // and wrap the unsigned count.
  threads_running.fetch_add(1);
  try {
    std::thread(sender_thread, name, *entries, sender).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
    std::abort();
  }
  return ndi_sender_status();
}

// Does not wait for the thread, so the answer for a running sender usually still describes that
// sender; the idle status follows once the loop has left the slot.
shell::Json ndi_stop() {
  std::shared_ptr<NdiSender> sender = current_sender();
  if (sender) {
    sender->request_stop();
    // A sender that never got going has no thread left to empty the slot: empty it here.
    bool running = true;
    {
      std::lock_guard state_lock(sender->state_mutex);
      running = sender->state.running;
    }
    if (!running) {
      std::lock_guard lock(slot_mutex);
      if (slot == sender) slot.reset();
    }
  }
  return ndi_sender_status();
}

// The early returns leave the slot filled, and they come before an instance exists, so there is
// nothing to destroy on those paths.
void ndi_sender_loop(const std::string& name, NdiSendEntries entries, const std::shared_ptr<NdiSender>& sender) {
  if (!entries.initialize()) return set_failed(*sender, kCannotRunNdi);
  // The runtime takes the name as a C string: one with a NUL inside cannot be handed over whole.
  if (name.find('\0') != std::string::npos) return set_failed(*sender, kWouldNotStart);
  // Video clock on, audio clock off: only the picture call sets the pace, and sound goes out as it
  // is available.
  const ndi_api::SendSettings settings{name.c_str(), nullptr, true, false};
  const ndi_api::Instance instance = entries.send_create(&settings);
  if (instance == nullptr) return set_failed(*sender, kWouldNotStart);

  audio::AudioConsumer sound = audio::audio_consumer_new();
  std::vector<std::uint8_t> picture;
  std::vector<float> planar;
  std::uint64_t counter = 0;
  while (!sender->stop_requested()) {
    const std::optional<program::FrameSize> size = program::copy_program_frame(picture);
    if (!size) {
      const std::string error = program::program_picture_error();
      if (!error.empty()) {
        std::lock_guard lock(sender->state_mutex);
        sender->state.error = error;
      }
      std::this_thread::sleep_for(100ms);
      continue;
    }
    const std::size_t needed = std::size_t{size->width} * size->height * 4;
    // The runtime is given only a pointer and dimensions, so the buffer must hold the whole
    // picture: 64 by 48 needs 12288 bytes.
    if (size->width == 0 || size->height == 0 || picture.size() < needed) {
      std::this_thread::sleep_for(100ms);
      continue;
    }
    ndi_api::VideoFrame video{};
    video.width = static_cast<std::int32_t>(size->width);
    video.height = static_cast<std::int32_t>(size->height);
    video.four_cc = ndi_api::kFourCcRgba;
    video.frame_rate_numerator = 30000;
    video.frame_rate_denominator = 1000;
    video.picture_aspect_ratio = 0.0f;
    video.frame_format = ndi_api::kFrameFormatProgressive;
    video.timecode = ndi_api::kSynthesizeTimecode;
    video.data = picture.data();
    video.line_stride_bytes = static_cast<std::int32_t>(size->width * 4);
    video.metadata = nullptr;
    video.timestamp = 0;
    // With the video clock on, this call paces the loop at the frame rate.
    entries.send_video(instance, &video);

    if (entries.send_audio != nullptr) {
      const std::vector<float> interleaved = audio::audio_consumer_take(sound, kSoundFramesPerPass);
      // For 4800 stereo frames the bus gives 9600 floats: left goes to indexes 0 to 4799, right to
      // 4800 to 9599, and the channel stride is 19200 bytes.
      const std::size_t n = interleaved.size() / 2;
      if (n >= 1) {
        planar.resize(2 * n);
        for (std::size_t i = 0; i < n; ++i) {
          planar[i] = interleaved[2 * i];
          planar[n + i] = interleaved[2 * i + 1];
        }
        ndi_api::AudioFrame frame{};
        frame.sample_rate = 48000;
        frame.channels = 2;
        frame.samples = static_cast<std::int32_t>(n);
        frame.timecode = ndi_api::kSynthesizeTimecode;
        frame.data = planar.data();
        frame.channel_stride_bytes = static_cast<std::int32_t>(n * 4);
        frame.metadata = nullptr;
        frame.timestamp = 0;
        entries.send_audio(instance, &frame);
      }
    }

    counter += 1;
    if (counter % kStatusEveryFrames == 0) {
      // Asked with a zero timeout so the picture pace is not held up, and before the lock is taken
      // so that no runtime call happens under it.
      const std::int32_t receivers = entries.get_no_connections(instance, 0);
      std::lock_guard lock(sender->state_mutex);
      sender->state.frames = counter;
      sender->state.receiver_count = receivers;
      sender->state.error.reset();
    }
  }
  // Destroyed before the slot is emptied, so an idle status after a stop means the instance is
  // already gone.
  entries.send_destroy(instance);
  {
    std::lock_guard lock(sender->state_mutex);
    sender->state.running = false;
  }
  std::lock_guard lock(slot_mutex);
  // Between clearing running and this point ndi_start may have put a new sender in the slot; the
  // comparison keeps that one in place.
  if (slot == sender) slot.reset();
}

std::uint32_t ndi_sender_threads_running() { return threads_running.load(); }

}  // namespace lumenark::ndi
