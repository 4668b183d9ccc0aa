// Live pictures by reference, for the cast service's live-frame route: "camera:ndi:<name>" goes to
// the NDI receivers, "screen:<id>" to the screen and window sources, local cameras are refused.
// resolve_live_frame waits as long as the producer waits, so it runs on the blocking pool; it keeps no
// state. The NDI side plugs in through NdiFrames; until it does, NDI references answer that the
// runtime is missing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"

namespace lumenark::camera {

inline constexpr std::string_view kLocalCameraOnly = "This camera shows on the screens of the Lumenark computer only.";
inline constexpr std::string_view kNotALiveSource = "That isn't a live source.";
inline constexpr std::string_view kNdiMissing = "The NDI runtime isn't installed on this computer";

// The NDI receive side as the resolver uses it.
class NdiFrames {
 public:
  virtual ~NdiFrames() = default;
  // The process-wide once-only hand-over of the runtime's paths; later calls return at once.
  virtual void runtime_once() = 0;
  // The newest picture of source `name` as a live-frame answer, or its error text.
  [[nodiscard]] virtual Result<std::vector<std::uint8_t>> latest_frame(const std::string& name, std::uint64_t seen) = 0;
};

// Installs the NDI receive side (at start-up, before commands run); null puts the missing runtime back.
void set_ndi_frames(std::shared_ptr<NdiFrames> frames);

struct LiveFrameQuery {
  std::string ref;
  std::uint64_t seen = 0;
  std::string hint;
};

[[nodiscard]] Result<std::vector<std::uint8_t>> resolve_live_frame(shell::App& app, LiveFrameQuery query);

}  // namespace lumenark::camera
