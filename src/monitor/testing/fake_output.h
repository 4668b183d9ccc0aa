// A fake output library for tests: devices with chosen identifiers, names, default configurations
// (any sample format, rate, channel count and buffer-size range) and failures, and streams that the
// test drives by hand: it plays the library's audio thread by calling render() and raise().
// Every method may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "monitor/output_library.h"

namespace lumenark::monitor::testing {

// Holds a device call until the test opens it.
class Gate {
 public:
  void open();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// One stream the fake built; outlives the stream so a test can look at it after the close.
class FakeStreamControl {
 public:
  FakeStreamControl(StreamConfig config, SampleFormat format, DataCallback on_data, ErrorCallback on_error);

  // One data callback of `samples` samples of the stream's format; the bytes the callback wrote, or
  // none once the stream is closed.
  std::optional<std::vector<std::uint8_t>> render(std::size_t samples, const CallbackInfo& info = {});
  template <typename T>
  std::optional<std::vector<T>> render_as(std::size_t samples, const CallbackInfo& info = {}) {
    auto bytes = render(samples, info);
    if (!bytes) return std::nullopt;
    std::vector<T> values(samples);
    std::memcpy(values.data(), bytes->data(), bytes->size());
    return values;
  }
  // The stream's error callback; false once the stream is closed.
  bool raise(const OutputError& error);

  void set_playing();
  void close();  // what the stream's destructor does
  bool playing();
  bool closed();
  // Blocks until the stream is closed.
  void wait_closed();
  const StreamConfig config;
  const SampleFormat format;

 private:
  std::mutex mutex_;
  std::condition_variable closed_cv_;
  DataCallback on_data_;    // guarded by mutex_; released at close
  ErrorCallback on_error_;  // guarded by mutex_; released at close
  bool playing_ = false;
  bool closed_ = false;
};

class FakeDevice final : public AudioDevice {
 public:
  FakeDevice(std::optional<DeviceId> id, std::optional<std::string> name, OutputConfig config);

  // Knobs, set by the test.
  void set_supports_output(bool on);
  void set_config_error(std::optional<OutputError> error);
  void fail_next_build(OutputError error);  // queued: one failure per build call
  void set_play_error(std::optional<OutputError> error);
  void hold_opening(std::shared_ptr<Gate> gate);  // default_output_config waits on it
  void hold_closing(std::shared_ptr<Gate> gate);  // closing a stream built afterwards waits on it

  // What the monitor asked for.
  std::vector<StreamConfig> build_requests();
  std::vector<std::shared_ptr<FakeStreamControl>> streams();
  std::shared_ptr<FakeStreamControl> last_stream();
  std::size_t open_streams();
  // Blocks until the device has built a stream.
  void wait_for_stream();
  // The name of the thread that last read the default configuration.
  std::string opened_on_thread();

  std::optional<DeviceId> id() const override { return id_; }
  Result<std::string> name() const override;
  bool supports_output() const override;
  OutputResult<OutputConfig> default_output_config() override;
  OutputResult<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                                  DataCallback on_data, ErrorCallback on_error) override;

 private:
  const std::optional<DeviceId> id_;
  const std::optional<std::string> name_;
  mutable std::mutex mutex_;
  OutputConfig config_;                       // guarded by mutex_
  bool supports_output_ = true;               // guarded by mutex_
  std::optional<OutputError> config_error_;   // guarded by mutex_
  std::deque<OutputError> build_failures_;    // guarded by mutex_
  std::optional<OutputError> play_error_;     // guarded by mutex_
  std::shared_ptr<Gate> gate_;                // guarded by mutex_
  std::shared_ptr<Gate> close_gate_;          // guarded by mutex_
  std::vector<StreamConfig> build_requests_;  // guarded by mutex_
  std::vector<std::shared_ptr<FakeStreamControl>> streams_;  // guarded by mutex_
  std::condition_variable stream_built_;
  std::string opened_on_thread_;              // guarded by mutex_
};

// Identifiers are "fake:" followed by the endpoint name.
class FakeLibrary final : public OutputLibrary {
 public:
  // A device with id "fake:<endpoint>", that name, f32 stereo at 48 kHz and the range [16, 4096].
  std::shared_ptr<FakeDevice> add_device(const std::string& endpoint, const std::string& name,
                                         std::optional<OutputConfig> config = std::nullopt);
  void add(std::shared_ptr<FakeDevice> device);
  void set_default(std::shared_ptr<FakeDevice> device);
  void fail_enumeration(std::optional<std::string> text);
  std::size_t open_streams();

  DevicePtr default_output_device() override;
  Result<std::vector<DevicePtr>> devices() override;
  std::optional<DeviceId> parse_device_id(const std::string& text) override;
  DevicePtr device_by_id(const DeviceId& id) override;

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<FakeDevice>> devices_;    // guarded by mutex_
  std::shared_ptr<FakeDevice> default_;                 // guarded by mutex_
  std::optional<std::string> enumeration_failure_;      // guarded by mutex_
};

// Installs a fresh fake as the process's output library and answers it.
std::shared_ptr<FakeLibrary> install_fake_library();

}  // namespace lumenark::monitor::testing
