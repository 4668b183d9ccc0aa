// The NDI sender: publishes the broadcast output as an NDI source, the program feed's picture as
// RGBA at 30 frames a second (paced by the runtime's video clock) and the bus sound as 48 kHz planar
// stereo. This file also owns the list of places where the runtime may lie, which it hands to the
// receive side once per process.
//
// Threads: ndi_start, ndi_stop and ndi_status run on the main thread and never wait for the network
// or the sender thread. Each started sender has one detached thread (ndi_sender_loop), the only user
// of its runtime instance. Locks: the slot mutex, a sender's state mutex and its control mutex, each
// held only for short copies; the slot may be held while a state mutex is taken, never the reverse;
// the control mutex is never held with another; no lock is held across a runtime call, a sleep or a
// picture copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ndi_receive/ndi_api.h"
#include "shell/shell.h"

namespace lumenark::ndi {

inline constexpr char kRuntimeEnvVar[] = "NDI_RUNTIME_DIR_V6";
inline constexpr char kRuntimeFileName[] = "libndi.so.6";
inline constexpr char kInstalledRuntime[] = "/usr/local/lib/libndi.so.6";

inline constexpr char kRuntimeMissing[] = "The NDI runtime isn't installed on this computer";
inline constexpr char kCannotRunNdi[] = "This computer can't run NDI";
inline constexpr char kWouldNotStart[] = "NDI would not start a sender";

// The sender's entry points, from one loaded module; handed to the sender thread by value.
struct NdiSendEntries {
  ndi_api::InitializeFn initialize = nullptr;
  ndi_api::SendCreateFn send_create = nullptr;
  ndi_api::SendDestroyFn send_destroy = nullptr;
  ndi_api::SendVideoFn send_video = nullptr;
  ndi_api::SendGetNoConnectionsFn get_no_connections = nullptr;
  ndi_api::SendAudioFn send_audio = nullptr;  // optional: pictures only without it
};

struct NdiSenderState {
  std::string name;
  std::optional<std::string> error;
  std::uint64_t frames = 0;          // brought up to date every 15th frame
  std::int32_t receiver_count = 0;   // likewise
  bool running = true;
};

struct NdiSender {
  explicit NdiSender(std::string source_name);
  NdiSender(const NdiSender&) = delete;
  NdiSender& operator=(const NdiSender&) = delete;

  const std::chrono::steady_clock::time_point created;

  std::mutex state_mutex;
  NdiSenderState state;  // guarded by state_mutex

  std::mutex control_mutex;
  bool stop = false;  // guarded by control_mutex; set once

  bool stop_requested();
  void request_stop();
  NdiSenderState snapshot();
};

// The runtime's candidate paths, in order: NDI_RUNTIME_DIR_V6's folder (when it is valid UTF-8 and
// an absolute path), the installed location, then the bare file name for the system's search.
std::vector<std::string> ndi_runtime_candidates();

// The first candidate with the five required send entry points; kRuntimeMissing when none has them.
// Does not initialise the runtime. Modules stay loaded.
[[nodiscard]] Result<NdiSendEntries> load_ndi_runtime();
[[nodiscard]] Result<NdiSendEntries> load_send_entries(const std::vector<std::string>& candidates);

// Hands the candidates to the receive side (once per process, through ndi_runtime_once).
void share_ndi_runtime_paths();

// The status object: {"available", "running"} with an empty slot, else the seven keys of the sender;
// keys in ascending byte order.
shell::Json ndi_sender_status();

// The command bodies.
shell::Json ndi_start(shell::App& app, const std::string& label, const std::string& name);
shell::Json ndi_stop();

// The sender thread's body: runs until `stop` or a failure, then leaves the slot if it still holds
// `sender`. Does not release the program feed (its thread does that after).
void ndi_sender_loop(const std::string& name, NdiSendEntries entries, const std::shared_ptr<NdiSender>& sender);

// Sender threads that have not ended yet (for tests and shut-down checks).
std::uint32_t ndi_sender_threads_running();

}  // namespace lumenark::ndi
