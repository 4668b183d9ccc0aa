// The audio output library as the monitor sees it: devices with identifiers, names and a default
// output configuration, and callback-driven output streams. One implementation plays through
// PortAudio (portaudio_output.h); tests use the fake in testing/. Errors carry the kinds the monitor
// tells apart and the texts the operator reads.
//
// Threads: device and library calls may come from any thread (implementations serialise as they
// need). A stream's data and error callbacks run on the library's audio thread; destroying the stream
// closes it, after which none of its callbacks runs and both have been released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace lumenark::monitor {

// Sample formats a device may ask for. The monitor plays five of them (I16, I32, U16, F32, F64).
enum class SampleFormat { kNone = 0, kI8, kI16, kI24, kI32, kI64, kU8, kU16, kU32, kU64, kF32, kF64 };

enum class OutputErrorKind {
  kNone = 0,
  kDeviceNotAvailable,
  kStreamTypeNotSupported,
  kStreamConfigNotSupported,
  kInvalidArgument,
  kStreamIdOverflow,
  kStreamInvalidated,
  kBufferUnderrunOverrun,
  kBackendSpecific,
};

struct OutputError {
  OutputErrorKind kind = OutputErrorKind::kNone;
  std::string text;

  // The library's fixed text for a kind (kBackendSpecific takes its description through backend()).
  static OutputError of(OutputErrorKind kind);
  static OutputError backend(const std::string& description);
  // Play has its own wording for a device that has gone.
  static OutputError play_device_gone();
};

// A value or an OutputError.
template <typename T>
class [[nodiscard]] OutputResult {
 public:
  OutputResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  OutputResult(OutputError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  bool ok() const { return state_.index() == 0; }
  T& value() { return std::get<0>(state_); }
  const OutputError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, OutputError> state_;
};

// A device identifier: the audio system's name in lower case and the system's own endpoint name.
struct DeviceId {
  std::string host;
  std::string endpoint;
  std::string text() const { return host + ":" + endpoint; }
  bool operator==(const DeviceId&) const = default;
};

struct BufferSizeRange {
  std::uint32_t min_frames = 0;
  std::uint32_t max_frames = 0;
};

struct OutputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::kNone;
  std::optional<BufferSizeRange> buffer_range;  // none when the device reports no range
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<std::uint32_t> fixed_buffer_frames;  // none: the library's default size
};

// An instant of the stream's clock.
struct StreamInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
};

struct CallbackInfo {
  StreamInstant callback;  // when the callback was called
  StreamInstant playback;  // when the buffer's first frame will be heard
};

// `samples` interleaved samples of the stream's format at `buffer`.
using DataCallback = std::function<void(void* buffer, std::size_t samples, const CallbackInfo& info)>;
using ErrorCallback = std::function<void(const OutputError& error)>;

class OutputStream {
 public:
  virtual ~OutputStream() = default;  // closes the stream
  // Starts playback; the error when it cannot.
  virtual std::optional<OutputError> play() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // None when the library cannot give the device's identifier.
  virtual std::optional<DeviceId> id() const = 0;
  // An error text when the name cannot be read.
  virtual Result<std::string> name() const = 0;
  virtual bool supports_output() const = 0;
  virtual OutputResult<OutputConfig> default_output_config() = 0;
  // A stream that does not play yet. The callbacks move into it and are released when it closes.
  virtual OutputResult<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                                          DataCallback on_data, ErrorCallback on_error) = 0;
};

using DevicePtr = std::shared_ptr<AudioDevice>;

class OutputLibrary {
 public:
  virtual ~OutputLibrary() = default;
  virtual DevicePtr default_output_device() = 0;  // nullptr when there is none
  // Every device of the system, output or not, in the library's order; the library's text on failure.
  virtual Result<std::vector<DevicePtr>> devices() = 0;
  // The identifier a text names, when it has the library's form (a known audio system, a colon, an
  // endpoint name).
  virtual std::optional<DeviceId> parse_device_id(const std::string& text) = 0;
  virtual DevicePtr device_by_id(const DeviceId& id) = 0;  // nullptr when no device has it
};

// The library the monitor uses: PortAudio unless a test has put another in place.
std::shared_ptr<OutputLibrary> output_library();
// Replaces the library for the rest of the process (tests); nullptr restores PortAudio.
void set_output_library(std::shared_ptr<OutputLibrary> library);

}  // namespace lumenark::monitor
