// The camera commands: cameras open in the page itself on this system, so the native side grants
// access, lists none and never has a picture.
#pragma once

#include "app/command_table.h"

namespace lumenark::camera {

inline constexpr std::string_view kCamerasInWindow = "Cameras open in the window itself on this system";

Status register_camera_commands(app::CommandRegistry& registry);

}  // namespace lumenark::camera
