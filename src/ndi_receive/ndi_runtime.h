// The receive side's share of the NDI runtime: the candidate paths, the one-time load that every
// receive operation goes through, and the listing of the sources on the network (which also
// remembers each source's URL for the receivers).
//
// Process-wide state, each part under its own mutex: the path list; the runtime (loaded once, then
// fixed for the process, present or absent); the finder (held for a whole listing, never destroyed);
// the URL map (only ever grows). Every function may be called from any thread; list_sources blocks
// (about 2.5 s the first time) and belongs on the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ndi_receive/ndi_api.h"

namespace lumenark::ndi_receive {

inline constexpr char kMissing[] = "missing";
inline constexpr char kCouldNotLook[] = "NDI couldn't look for sources";

// The camera-control entry points: present as a group or not at all.
struct PtzEntries {
  ndi_api::PtzIsSupportedFn is_supported = nullptr;
  ndi_api::PtzPanTiltSpeedFn pan_tilt_speed = nullptr;
  ndi_api::PtzSpeedFn zoom_speed = nullptr;
  ndi_api::PtzSpeedFn focus_speed = nullptr;
  ndi_api::PtzAutoFocusFn auto_focus = nullptr;
  ndi_api::PtzStorePresetFn store_preset = nullptr;
  ndi_api::PtzRecallPresetFn recall_preset = nullptr;
};

// The entry points of one loaded, initialised runtime module.
struct NdiRuntime {
  ndi_api::InitializeFn initialize = nullptr;
  ndi_api::FindCreateFn find_create = nullptr;
  ndi_api::FindGetCurrentSourcesFn find_get_current_sources = nullptr;
  ndi_api::FindWaitForSourcesFn find_wait_for_sources = nullptr;
  ndi_api::RecvCreateFn recv_create = nullptr;
  ndi_api::RecvDestroyFn recv_destroy = nullptr;
  ndi_api::RecvCaptureFn recv_capture = nullptr;
  ndi_api::RecvFreeVideoFn recv_free_video = nullptr;
  ndi_api::RecvFreeAudioFn recv_free_audio = nullptr;
  std::optional<PtzEntries> ptz;  // absent when any one of the seven is missing
};

struct NdiSource {
  std::string name;
  std::optional<std::string> url;
  bool operator==(const NdiSource&) const = default;
};

// Replaces the candidate list. Only the list present at the first ndi_runtime() counts.
void set_library_paths(std::vector<std::string> paths);

// The process's runtime: loaded from the candidate list on the first call (concurrent first callers
// wait), then the same answer for the life of the process.
const std::optional<NdiRuntime>& ndi_runtime();

// Loads, checks and initialises `paths` one at a time and answers the first that qualifies (all nine
// receive entry points, and an initialise that answers true), or nothing. Modules that load stay
// loaded. What ndi_runtime() runs once; callable by itself for tests.
std::optional<NdiRuntime> load_runtime(const std::vector<std::string>& paths);

// The sources on the network, sorted by their lower-cased names (stable); kMissing without a
// runtime, kCouldNotLook when the runtime will not make a finder. The first successful listing waits
// 2.5 s for announcements.
[[nodiscard]] Result<std::vector<NdiSource>> list_sources();

// The URL the listings last recorded for `name`; none when unknown or when it holds a zero byte.
std::optional<std::string> source_url(const std::string& name);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(const char* text);
// Sorts stably by the names' full Unicode lower-casing, compared as UTF-8 bytes.
void sort_by_lower_name(std::vector<NdiSource>& sources);

}  // namespace lumenark::ndi_receive
