/*
 * Plays sound through PortAudio behind the monitor's device and stream interfaces. Library calls
 * acquire a shared PortAudio session, which the devices and streams made from it hold, so
 * PortAudio shuts down once the last holder is gone. A device copies its properties from PortAudio
 * when it is made and answers from that copy, while opening, starting and closing a stream take
 * the process-wide lock. The audio thread reaches a stream's callbacks through a raw pointer, so
 * they have to live until the stream is closed.
 */
#include "monitor/portaudio_output.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <mutex>

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

namespace lumenark::monitor {
namespace {

// PortAudio is not safe to call from several threads at once (the stream callbacks excepted).
// Recursive, since the last release of a session (which terminates PortAudio) may happen under it.
std::recursive_mutex& pa_mutex() {
  // Never deleted, so a thread that still runs while the process exits can lock it.
  static std::recursive_mutex* instance = new std::recursive_mutex();
  return *instance;
}

std::string lower(std::string text) {
  // std::tolower is undefined for negative values, so bytes above 127 have to pass through
  // unsigned char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// One initialisation of PortAudio. Devices and streams hold it, so indices stay valid while they
// live; once none is left the next enumeration initialises again and sees the devices of that time.
// PortAudio probes every host it knows when it starts; on a machine without a sound card or a JACK
// server, ALSA and JACK print each failed probe on the terminal. Our own errors say what went
// wrong with a device, so their lines go nowhere.
void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}
void jack_quiet(const char*) {}

void quiet_sound_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(alsa_quiet);
    jack_set_error_function(jack_quiet);
    jack_set_info_function(jack_quiet);
  });
}

class PaSession {
 public:
  // REQUIRES: pa_mutex() held.
  static Result<std::shared_ptr<PaSession>> acquire() {
    // Weak, so this pointer does not itself keep PortAudio running: once the last holder is gone,
    // lock() gives null and the next call initialises again.
    static std::weak_ptr<PaSession>* current = new std::weak_ptr<PaSession>();
    if (auto session = current->lock()) return session;
    // Has to come before Pa_Initialize, which does the probing that prints.
    quiet_sound_libraries();
    PaError error = Pa_Initialize();
    if (error != paNoError) return fail(Pa_GetErrorText(error));
    // This deleter pairs the successful Pa_Initialize with one Pa_Terminate. The last owner may
    // let go on another thread, so it takes the lock itself. When parse_device_id drops a session
    // that nothing else holds, its thread already has the lock, which is why the mutex must be
    // recursive.
    auto session = std::shared_ptr<PaSession>(new PaSession(), [](PaSession* s) {
      std::lock_guard<std::recursive_mutex> lock(pa_mutex());
      Pa_Terminate();
      delete s;
    });
    *current = session;
    return session;
  }

 private:
  PaSession() = default;
};

// Sorts the failures of opening a stream into the monitor's kinds; a code not listed here keeps
// PortAudio's own text as a backend error.
OutputError stream_error(PaError error) {
  switch (error) {
    case paInvalidSampleRate:
    case paInvalidChannelCount:
    case paSampleFormatNotSupported:
      return OutputError::of(OutputErrorKind::kStreamConfigNotSupported);
    case paInvalidDevice:
    case paDeviceUnavailable:
      return OutputError::of(OutputErrorKind::kDeviceNotAvailable);
    case paInvalidFlag:
    case paBadIODeviceCombination:
    case paIncompatibleHostApiSpecificStreamInfo:
      return OutputError::of(OutputErrorKind::kInvalidArgument);
    default:
      return OutputError::backend(Pa_GetErrorText(error));
  }
}

StreamInstant instant_of(PaTime seconds) {
  // Rounding down keeps the nanoseconds non-negative: 12.25 gives 12 s and 250000000 ns, -0.25
  // gives -1 s and 750000000 ns. The cap keeps them below a full second.
  double whole = std::floor(seconds);
  auto nanos = static_cast<std::uint32_t>(std::min((seconds - whole) * 1e9, 999999999.0));
  return {static_cast<std::int64_t>(whole), nanos};
}

// What the audio thread reaches through PortAudio's user pointer. It sits on the heap, so its
// address holds when ownership moves from build_output_stream into the handle. The closing flag is
// atomic because one thread sets it while the audio thread may read it.
struct Callbacks {
  std::size_t channels = 0;
  DataCallback on_data;
  ErrorCallback on_error;
  std::atomic<bool> closing{false};
};

class PaStreamHandle final : public OutputStream {
 public:
  PaStreamHandle(std::shared_ptr<PaSession> session, PaStream* stream, std::unique_ptr<Callbacks> callbacks)
      : session_(std::move(session)), stream_(stream), callbacks_(std::move(callbacks)) {}
  PaStreamHandle(const PaStreamHandle&) = delete;
  PaStreamHandle& operator=(const PaStreamHandle&) = delete;

  ~PaStreamHandle() override {
    // Set before the close, because closing a running stream can call on_finished, which would
    // otherwise report a lost device.
    callbacks_->closing.store(true);
    std::lock_guard<std::recursive_mutex> lock(pa_mutex());
    Pa_CloseStream(stream_);  // aborts playback; no callback runs after it returns
  }

  std::optional<OutputError> play() override {
    std::lock_guard<std::recursive_mutex> lock(pa_mutex());
    PaError error = Pa_StartStream(stream_);
    if (error == paNoError) return std::nullopt;
    if (error == paDeviceUnavailable) return OutputError::play_device_gone();
    return OutputError::backend(Pa_GetErrorText(error));
  }

 private:
  // Declared first and therefore destroyed last: the stream is closed in the destructor's body,
  // then the callbacks go, and only then may PortAudio terminate.
  std::shared_ptr<PaSession> session_;
  PaStream* stream_;
  std::unique_ptr<Callbacks> callbacks_;
};

class PaDevice final : public AudioDevice {
 public:
  // REQUIRES: pa_mutex() held.
  PaDevice(std::shared_ptr<PaSession> session, PaDeviceIndex index) : session_(std::move(session)), index_(index) {
    // PortAudio owns these structures and frees them when it terminates, so the strings are
    // copied. Without device info the device has no identifier, no name and no output channels;
    // without a host name it keeps its name but has no identifier, and device_by_id cannot find
    // it.
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    const PaHostApiInfo* host = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    if (info && info->name) name_ = info->name;
    if (info && info->name && host && host->name) id_ = DeviceId{lower(host->name), info->name};
    if (info) {
      max_output_channels_ = info->maxOutputChannels;
      default_sample_rate_ = info->defaultSampleRate;
      latency_s_ = info->defaultLowOutputLatency;
    }
  }

  std::optional<DeviceId> id() const override { return id_; }
  Result<std::string> name() const override {
    if (!name_) return fail("the device has no name");
    return *name_;
  }
  bool supports_output() const override { return max_output_channels_ > 0; }

  OutputResult<OutputConfig> default_output_config() override {
    if (max_output_channels_ <= 0) return OutputError::of(OutputErrorKind::kStreamTypeNotSupported);
    OutputConfig config;
    config.sample_rate = static_cast<std::uint32_t>(std::lround(default_sample_rate_));
    // PortAudio reports the most channels a device takes, not its usual layout; the program sound is
    // stereo.
    config.channels = static_cast<std::uint16_t>(std::min(max_output_channels_, 2));
    config.format = SampleFormat::kF32;
    config.buffer_range = BufferSizeRange{kPortAudioMinBufferFrames, kPortAudioMaxBufferFrames};
    return config;
  }

  OutputResult<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                                  DataCallback on_data, ErrorCallback on_error) override {
    PaSampleFormat pa_format;
    // Other formats are refused before PortAudio is called, and the callbacks are released with
    // the arguments.
    switch (format) {
      case SampleFormat::kF32: pa_format = paFloat32; break;
      case SampleFormat::kI16: pa_format = paInt16; break;
      case SampleFormat::kI32: pa_format = paInt32; break;
      default: return OutputError::of(OutputErrorKind::kStreamConfigNotSupported);
    }
    PaStreamParameters parameters{};
    parameters.device = index_;
    parameters.channelCount = config.channels;
    parameters.sampleFormat = pa_format;
    parameters.suggestedLatency = latency_s_;
    parameters.hostApiSpecificStreamInfo = nullptr;

    auto callbacks = std::make_unique<Callbacks>();
    callbacks->channels = config.channels;
    callbacks->on_data = std::move(on_data);
    callbacks->on_error = std::move(on_error);
    // Without a fixed size PortAudio chooses the frame count, which may differ from one callback
    // to the next.
    const unsigned long frames = config.fixed_buffer_frames.value_or(paFramesPerBufferUnspecified);

    std::lock_guard<std::recursive_mutex> lock(pa_mutex());
    PaStream* stream = nullptr;
    // The null input parameters make this an output-only stream. If opening fails, no handle is
    // made and the local pointer frees the callbacks.
    PaError error = Pa_OpenStream(&stream, nullptr, &parameters, config.sample_rate, frames, paNoFlag,
                                  &PaDevice::on_buffer, callbacks.get());
    if (error != paNoError) return stream_error(error);
    // Has to be set before play(), since PortAudio accepts this callback only while the stream is
    // stopped.
    Pa_SetStreamFinishedCallback(stream, &PaDevice::on_finished);
    return std::unique_ptr<OutputStream>(new PaStreamHandle(session_, stream, std::move(callbacks)));
  }

 private:
  static int on_buffer(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                       PaStreamCallbackFlags flags, void* user) {
    auto* callbacks = static_cast<Callbacks*>(user);
    // An underflow does not end the stream: it is reported first, then this buffer is filled as
    // usual. Both callbacks run on the audio thread.
    if (flags & paOutputUnderflow) callbacks->on_error(OutputError::of(OutputErrorKind::kBufferUnderrunOverrun));
    CallbackInfo info{instant_of(time->currentTime), instant_of(time->outputBufferDacTime)};
    // PortAudio counts frames but on_data counts interleaved samples: 480 stereo frames are 960
    // samples.
    callbacks->on_data(output, frames * callbacks->channels, info);
    return paContinue;
  }
  static void on_finished(void* user) {
    auto* callbacks = static_cast<Callbacks*>(user);
    // Ending without being closed: the host gave up on the device.
    if (!callbacks->closing.load()) callbacks->on_error(OutputError::of(OutputErrorKind::kDeviceNotAvailable));
  }

  std::shared_ptr<PaSession> session_;
  PaDeviceIndex index_;
  std::optional<DeviceId> id_;
  std::optional<std::string> name_;
  int max_output_channels_ = 0;
  double default_sample_rate_ = 0;
  double latency_s_ = 0;
};

class PaLibrary final : public OutputLibrary {
 public:
  DevicePtr default_output_device() override {
    std::lock_guard<std::recursive_mutex> lock(pa_mutex());
    auto session = PaSession::acquire();
    // A failed initialisation looks the same to the caller as a system without a default output.
    if (!session.ok()) return nullptr;
    PaDeviceIndex index = Pa_GetDefaultOutputDevice();
    if (index == paNoDevice) return nullptr;
    return std::make_shared<PaDevice>(session.value(), index);
  }

  Result<std::vector<DevicePtr>> devices() override {
    std::lock_guard<std::recursive_mutex> lock(pa_mutex());
    LUMENARK_ASSIGN_OR_RETURN(auto session, PaSession::acquire());
    PaDeviceIndex count = Pa_GetDeviceCount();
    // A negative count is a PortAudio error code, not a number of devices.
    if (count < 0) return fail(Pa_GetErrorText(count));
    std::vector<DevicePtr> devices;
    for (PaDeviceIndex index = 0; index < count; ++index) devices.push_back(std::make_shared<PaDevice>(session, index));
    return devices;
  }

  std::optional<DeviceId> parse_device_id(const std::string& text) override {
    // Splits at the first colon, so the endpoint may contain more of them: "alsa:hw:0,0" gives
    // host "alsa" and endpoint "hw:0,0".
    std::size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    DeviceId id{text.substr(0, colon), text.substr(colon + 1)};
    std::lock_guard<std::recursive_mutex> lock(pa_mutex());
    auto session = PaSession::acquire();
    if (!session.ok()) return std::nullopt;
    for (PaHostApiIndex host = 0; host < Pa_GetHostApiCount(); ++host) {
      const PaHostApiInfo* info = Pa_GetHostApiInfo(host);
      // Only the host API is checked, not whether the device exists. The text's host part is
      // compared as written, so "ALSA:pulse" matches nothing.
      if (info && info->name && lower(info->name) == id.host) return id;
    }
    return std::nullopt;
  }

  DevicePtr device_by_id(const DeviceId& id) override {
    Result<std::vector<DevicePtr>> all = devices();
    if (!all.ok()) return nullptr;
    for (DevicePtr& device : all.value()) {
      // A device without an identifier never matches, and among equal identifiers the lowest index
      // wins. The device returned keeps the session alive after the list is gone.
      if (device->id() == id) return device;
    }
    return nullptr;
  }
};

}  // namespace

std::shared_ptr<OutputLibrary> make_portaudio_library() { return std::make_shared<PaLibrary>(); }

}  // namespace lumenark::monitor
