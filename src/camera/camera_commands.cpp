#include "camera/camera_commands.h"

namespace lumenark::camera {

Status register_camera_commands(app::CommandRegistry& registry) {
  LUMENARK_RETURN_IF_ERROR(registry.add("camera_access", [](bool) { return shell::Json(true); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("camera_sources", [] { return shell::Json::array(); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("camera_frame", [](std::string, std::string, std::uint64_t) -> Status {
    return fail(std::string(kCamerasInWindow));
  }));
  return ok_status();
}

}  // namespace lumenark::camera
