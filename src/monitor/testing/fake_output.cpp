/*
 * Stands in for the audio system in tests, with no sound hardware or audio thread. A library lists
 * fake devices, and each successful build on a device yields two objects: a stream for the monitor
 * to own and a control that the device keeps for the test. The test drives the callbacks through
 * the control, and destroying the stream closes it. Errors and gates set on a device steer later
 * calls, and the gates let a test hold an opening or a close halfway.
 */
#include "monitor/testing/fake_output.h"

#include <pthread.h>

namespace lumenark::monitor::testing {

// A gate stays open once opened, so a wait() that comes later returns at once and the order of the
// two calls does not matter.
void Gate::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  opened_.notify_all();
}

void Gate::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  opened_.wait(lock, [&] { return open_; });
}

FakeStreamControl::FakeStreamControl(StreamConfig config_in, SampleFormat format_in, DataCallback on_data,
                                     ErrorCallback on_error)
    : config(config_in), format(format_in), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

namespace {

// Bytes per sample; 24-bit samples are packed into three. The default covers the 64-bit formats
// and also kNone.
std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::kI8:
    case SampleFormat::kU8: return 1;
    case SampleFormat::kI16:
    case SampleFormat::kU16: return 2;
    case SampleFormat::kI24: return 3;
    case SampleFormat::kI32:
    case SampleFormat::kU32:
    case SampleFormat::kF32: return 4;
    default: return 8;
  }
}

// A stream the monitor owns; closing it closes the control.
class FakeStream final : public OutputStream {
 public:
  FakeStream(std::shared_ptr<FakeStreamControl> control, std::optional<OutputError> play_error,
             std::shared_ptr<Gate> close_gate)
      : control_(std::move(control)), play_error_(std::move(play_error)), close_gate_(std::move(close_gate)) {}
  ~FakeStream() override {
    // Until the gate opens, the control still counts as open and accepts render() and raise().
    if (close_gate_) close_gate_->wait();
    control_->close();
  }
  std::optional<OutputError> play() override {
    // A play error is fixed when the stream is built, so each play() on this stream fails with it
    // and the control never shows as playing.
    if (play_error_) return play_error_;
    control_->set_playing();
    return std::nullopt;
  }

 private:
  std::shared_ptr<FakeStreamControl> control_;
  std::optional<OutputError> play_error_;
  std::shared_ptr<Gate> close_gate_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> FakeStreamControl::render(std::size_t samples, const CallbackInfo& info) {
  // The lock is held while the callback runs, so close() waits for a running callback and none
  // starts afterwards. The callback must therefore not call this control's methods or destroy its
  // stream, which would deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return std::nullopt;
  // Bytes the callback leaves unwritten keep this non-zero fill, so a test can tell them from
  // silence. 480 samples of f32 take 1920 bytes.
  std::vector<std::uint8_t> buffer(samples * sample_bytes(format), 0xAB);
  on_data_(buffer.data(), samples, info);
  return buffer;
}

bool FakeStreamControl::raise(const OutputError& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  on_error_(error);
  return true;
}

void FakeStreamControl::set_playing() {
  std::lock_guard<std::mutex> lock(mutex_);
  playing_ = true;
}

void FakeStreamControl::close() {
  DataCallback on_data;
  ErrorCallback on_error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    playing_ = false;
    // Swapped out so that the callbacks' destructors run after the lock is released and may use
    // this control. A second close() finds them empty and releases nothing.
    on_data.swap(on_data_);
    on_error.swap(on_error_);
    closed_cv_.notify_all();
  }
  // The callback states (and the monitor's bus reader) go with these, outside the lock.
}

bool FakeStreamControl::playing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return playing_;
}

bool FakeStreamControl::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

void FakeStreamControl::wait_closed() {
  std::unique_lock<std::mutex> lock(mutex_);
  closed_cv_.wait(lock, [&] { return closed_; });
}

FakeDevice::FakeDevice(std::optional<DeviceId> id, std::optional<std::string> name, OutputConfig config)
    : id_(std::move(id)), name_(std::move(name)), config_(config) {}

void FakeDevice::set_supports_output(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  supports_output_ = on;
}

void FakeDevice::set_config_error(std::optional<OutputError> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_error_ = std::move(error);
}

void FakeDevice::fail_next_build(OutputError error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Failures are used up in the order they were added, one per build call; once the queue is
  // empty, builds succeed again.
  build_failures_.push_back(std::move(error));
}

void FakeDevice::set_play_error(std::optional<OutputError> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  play_error_ = std::move(error);
}

void FakeDevice::hold_opening(std::shared_ptr<Gate> gate) {
  std::lock_guard<std::mutex> lock(mutex_);
  gate_ = std::move(gate);
}

void FakeDevice::hold_closing(std::shared_ptr<Gate> gate) {
  std::lock_guard<std::mutex> lock(mutex_);
  close_gate_ = std::move(gate);
}

std::vector<StreamConfig> FakeDevice::build_requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return build_requests_;
}

std::vector<std::shared_ptr<FakeStreamControl>> FakeDevice::streams() {
  std::lock_guard<std::mutex> lock(mutex_);
  return streams_;
}

std::shared_ptr<FakeStreamControl> FakeDevice::last_stream() {
  std::lock_guard<std::mutex> lock(mutex_);
  return streams_.empty() ? nullptr : streams_.back();
}

std::size_t FakeDevice::open_streams() {
  std::size_t open = 0;
  // streams() returns a copy, so the device's lock is free while closed() waits for a stream's
  // lock, which render() may be holding.
  for (auto& stream : streams()) open += stream->closed() ? 0 : 1;
  return open;
}

void FakeDevice::wait_for_stream() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Closed streams stay in the list, so this returns at once if any stream was ever built. A
  // failed build does not wake it.
  stream_built_.wait(lock, [&] { return !streams_.empty(); });
}

std::string FakeDevice::opened_on_thread() {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_on_thread_;
}

Result<std::string> FakeDevice::name() const {
  if (!name_) return fail("no name");
  return *name_;
}

bool FakeDevice::supports_output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return supports_output_;
}

OutputResult<OutputConfig> FakeDevice::default_output_config() {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that the wait happens without the device's lock: the test can go on using the
    // device meanwhile, and the gate lives on even if it is replaced.
    gate = gate_;
  }
  if (gate) gate->wait();
  char thread_name[32] = {};
  // Linux limits thread names to 16 bytes with the terminator, so the buffer is large enough.
  pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
  std::lock_guard<std::mutex> lock(mutex_);
  opened_on_thread_ = thread_name;
  // Read after the gate, so an error set while the call is held still takes effect. The thread
  // name is recorded in either case.
  if (config_error_) return *config_error_;
  return config_;
}

OutputResult<std::unique_ptr<OutputStream>> FakeDevice::build_output_stream(const StreamConfig& config, SampleFormat format,
                                                                            DataCallback on_data, ErrorCallback on_error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the failure check, so refused requests count too: one queued failure and two
  // builds leave two requests and one stream.
  build_requests_.push_back(config);
  if (!build_failures_.empty()) {
    OutputError error = build_failures_.front();
    build_failures_.pop_front();
    return error;
  }
  auto control = std::make_shared<FakeStreamControl>(config, format, std::move(on_data), std::move(on_error));
  streams_.push_back(control);
  stream_built_.notify_all();
  // The play error and closing gate are copied into the stream, so changing them later affects
  // only streams built afterwards.
  return std::unique_ptr<OutputStream>(new FakeStream(control, play_error_, close_gate_));
}

std::shared_ptr<FakeDevice> FakeLibrary::add_device(const std::string& endpoint, const std::string& name,
                                                    std::optional<OutputConfig> config) {
  auto device = std::make_shared<FakeDevice>(DeviceId{"fake", endpoint}, name,
                                             config.value_or(OutputConfig{48000, 2, SampleFormat::kF32, BufferSizeRange{16, 4096}}));
  add(device);
  return device;
}

void FakeLibrary::add(std::shared_ptr<FakeDevice> device) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.push_back(std::move(device));
}

void FakeLibrary::set_default(std::shared_ptr<FakeDevice> device) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Does not add the device to the list: unless add() is called too, devices() and device_by_id()
  // do not find it and open_streams() does not count it.
  default_ = std::move(device);
}

void FakeLibrary::fail_enumeration(std::optional<std::string> text) {
  std::lock_guard<std::mutex> lock(mutex_);
  enumeration_failure_ = std::move(text);
}

std::size_t FakeLibrary::open_streams() {
  std::vector<std::shared_ptr<FakeDevice>> devices;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    devices = devices_;
  }
  std::size_t open = 0;
  for (auto& device : devices) open += device->open_streams();
  return open;
}

DevicePtr FakeLibrary::default_output_device() {
  std::lock_guard<std::mutex> lock(mutex_);
  return default_;
}

Result<std::vector<DevicePtr>> FakeLibrary::devices() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only enumeration fails; the default device and lookup by identifier keep working. Setting
  // nullopt ends the failure.
  if (enumeration_failure_) return fail(*enumeration_failure_);
  return std::vector<DevicePtr>(devices_.begin(), devices_.end());
}

std::optional<DeviceId> FakeLibrary::parse_device_id(const std::string& text) {
  // Matches the prefix at the very start only and does not check that the device exists:
  // "fake:a:b" gives endpoint "a:b".
  if (text.rfind("fake:", 0) != 0) return std::nullopt;
  return DeviceId{"fake", text.substr(5)};
}

DevicePtr FakeLibrary::device_by_id(const DeviceId& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& device : devices_) {
    if (device->id() == id) return device;
  }
  return nullptr;
}

std::shared_ptr<FakeLibrary> install_fake_library() {
  auto library = std::make_shared<FakeLibrary>();
  // The fake stays in place until set_output_library is called again, so a later test in the same
  // process would still see it.
  set_output_library(library);
  return library;
}

}  // namespace lumenark::monitor::testing
