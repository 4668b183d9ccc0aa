#include "camera/live_frame.h"

#include <mutex>

#include "screen/screen_sources.h"

namespace lumenark::camera {
namespace {

class MissingNdi final : public NdiFrames {
 public:
  void runtime_once() override {}
  Result<std::vector<std::uint8_t>> latest_frame(const std::string&, std::uint64_t) override {
    return fail(std::string(kNdiMissing));
  }
};

std::mutex ndi_mutex;
std::shared_ptr<NdiFrames>& ndi_slot() {
  static std::shared_ptr<NdiFrames> frames = std::make_shared<MissingNdi>();
  return frames;
}

std::shared_ptr<NdiFrames> ndi_frames() {
  std::lock_guard lock(ndi_mutex);
  return ndi_slot();
}

}  // namespace

void set_ndi_frames(std::shared_ptr<NdiFrames> frames) {
  std::lock_guard lock(ndi_mutex);
  ndi_slot() = frames ? std::move(frames) : std::make_shared<MissingNdi>();
}

Result<std::vector<std::uint8_t>> resolve_live_frame(shell::App& app, LiveFrameQuery query) {
  const std::string_view ref = query.ref;
  if (ref.starts_with("camera:")) {
    if (ref.size() >= 11 && ref.substr(7, 4) == "ndi:") {
      std::shared_ptr<NdiFrames> ndi = ndi_frames();
      ndi->runtime_once();
      return ndi->latest_frame(std::string(ref.substr(11)), query.seen);
    }
    return fail(std::string(kLocalCameraOnly));
  }
  if (ref.starts_with("screen:")) {
    return screen::screen_capture_start(app, std::string(ref.substr(7)), query.hint, query.seen);
  }
  return fail(std::string(kNotALiveSource));
}

}  // namespace lumenark::camera
