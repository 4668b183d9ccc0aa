// Camera move orders (`PtzMove`) and VISCA camera addresses (`Target`), read strictly from the JSON
// arguments of the camera commands. Plain values; the readers keep no state and run on any thread.
// A reader's error is its message alone; the command wraps it in the argument error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "base/result.h"
#include "shell/shell.h"

namespace lumenark::visca {

using Json = shell::Json;

struct PanTilt {
  float pan = 0;
  float tilt = 0;
};
struct Zoom {
  float speed = 0;
};
struct Focus {
  float speed = 0;
};
struct AutoFocus {};
struct Recall {
  std::int32_t preset = 0;
  float speed = 0;
};
struct Store {
  std::int32_t preset = 0;
};

// One order; the variant's index is the order's code (0 panTilt ... 5 store).
struct PtzMove {
  std::variant<PanTilt, Zoom, Focus, AutoFocus, Recall, Store> order;
  std::size_t code() const { return order.index(); }
};

enum class ViscaProtocol { kSony = 0, kTcp = 1, kUdp = 2 };

struct Target {
  std::string host;  // as written; resolved only on connect
  std::uint16_t port = 0;
  ViscaProtocol protocol = ViscaProtocol::kSony;
  bool operator==(const Target&) const = default;
};

struct TargetHash {
  std::size_t operator()(const Target& t) const {
    std::size_t h = std::hash<std::string>()(t.host);
    h ^= (std::size_t{t.port} << 8 | static_cast<std::size_t>(t.protocol)) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
  }
};

[[nodiscard]] Result<PtzMove> ptz_move_from_json(const Json& value);
[[nodiscard]] Result<Target> target_from_json(const Json& value);
[[nodiscard]] Result<ViscaProtocol> visca_protocol_from_json(const Json& value);

}  // namespace lumenark::visca
