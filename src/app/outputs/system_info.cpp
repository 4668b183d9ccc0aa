/*
 * Gathers facts about the computer from the shell and from system calls, and turns them into plain
 * structs and ordered JSON. The parts that decide something (display flags, host name cleaning,
 * rounding of memory) are functions of their arguments alone, so they can be tested with made-up
 * input, while thin wrappers fetch the real values and pass them on. Apart from the display list,
 * a failed lookup becomes a fallback value: an empty list, no host name, or zero.
 */
#include "app/outputs/system_info.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <string_view>

#include "base/utf8.h"
#include "config/app_config.h"

namespace lumenark::outputs {
namespace {

// Position stands for identity here, so two mirrored displays at the same origin count as the same
// one.
bool same_position(const shell::DisplayDescription& a, const shell::DisplayDescription& b) {
  return a.position == b.position;
}

// A public address outside every private range; connecting a UDP socket to it only picks the route.
constexpr const char* kRouteProbeAddress = "8.8.8.8";
constexpr std::uint16_t kRouteProbePort = 80;

}  // namespace

// An ordered_json object keeps insertion order, so the order of these assignments is the order of
// the keys in the text.
nlohmann::ordered_json to_json(const DisplayInfo& info) {
  nlohmann::ordered_json json;
  json["id"] = info.id;
  json["name"] = info.name;
  json["is_primary"] = info.is_primary;
  json["is_current_main"] = info.is_current_main;
  json["width"] = info.width;
  json["height"] = info.height;
  json["x"] = info.x;
  json["y"] = info.y;
  json["scale_factor"] = info.scale_factor;
  return json;
}

std::vector<DisplayInfo> describe_displays(const std::vector<shell::DisplayDescription>& displays,
                                           const std::optional<shell::DisplayDescription>& primary,
                                           const std::optional<shell::DisplayDescription>& main_display) {
  std::vector<DisplayInfo> answer;
  answer.reserve(displays.size());
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const auto& display = displays[i];
    DisplayInfo info;
    info.id = i;
    // The made-up name counts from 1 while id counts from 0: a nameless display at index 2 becomes
    // "Display 3". A name that is present but empty is kept.
    info.name = display.name ? *display.name : "Display " + std::to_string(i + 1);
    info.width = display.size.width;
    info.height = display.size.height;
    info.x = display.position.x;
    info.y = display.position.y;
    info.scale_factor = display.scale_factor;
    // The first display stands in only when no primary is known. A known primary whose position
    // matches no entry leaves every entry unflagged.
    info.is_primary = primary ? same_position(display, *primary) : i == 0;
    // Falls back to the flag computed just above, so is_primary has to be set first.
    info.is_current_main = main_display ? same_position(display, *main_display) : info.is_primary;
    answer.push_back(std::move(info));
  }
  return answer;
}

Result<std::vector<DisplayInfo>> available_monitors_info(shell::App& app) {
  auto displays = app.displays();
  if (!displays.ok()) return displays.error();
  std::optional<shell::DisplayDescription> primary;
  // A failure here is dropped on purpose of the fallback: primary stays empty and
  // describe_displays flags the first display instead.
  if (auto answer = app.primary_display(); answer.ok()) primary = *answer;
  std::optional<shell::DisplayDescription> main_display;
  // Both a missing main window and an unknown display for it leave main_display empty, and the
  // flag then follows the primary.
  if (shell::WindowPtr main = app.get_window(std::string(config::kMainWindowLabel))) {
    if (auto answer = main->current_display(); answer.ok()) main_display = *answer;
  }
  return describe_displays(*displays, primary, main_display);
}

std::vector<std::string> local_ipv4_addresses(const sockaddr_in& target) {
  std::vector<std::string> answer;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return answer;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  sockaddr_in local{};
  socklen_t local_len = sizeof(local);
  // The order matters: connect makes the kernel choose a route and with it a source address, which
  // getsockname then reads. Port 0 in the bind lets the system pick a free one. A failing step
  // skips the rest but still reaches the close below.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) == 0 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0 && local.sin_family == AF_INET) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)) != nullptr) {
      std::string address(text);
      if (address.rfind("127.", 0) != 0 && address != "0.0.0.0") answer.push_back(std::move(address));
    }
  }
  ::close(fd);
  return answer;
}

std::vector<std::string> local_ipv4_addresses() {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(kRouteProbePort);
  ::inet_pton(AF_INET, kRouteProbeAddress, &target.sin_addr);
  return local_ipv4_addresses(target);
}

nlohmann::ordered_json to_json(const SystemInfo& info) {
  nlohmann::ordered_json json;
  json["os"] = info.os;
  json["arch"] = info.arch;
  // A missing host name is written as null, so the key is present either way.
  json["hostname"] = info.hostname ? nlohmann::ordered_json(*info.hostname) : nlohmann::ordered_json(nullptr);
  return json;
}

std::optional<std::string> clean_hostname(const std::string& raw) {
  // The JSON library throws by default when it dumps a string that is not valid UTF-8, so such a
  // name is dropped here.
  if (!utf8::is_valid(raw)) return std::nullopt;
  constexpr std::string_view kLocal = ".local";
  std::string name = raw;
  // Loops because the ending can be repeated: "pc.local.local" becomes "pc.local", then "pc". The
  // size test comes first to keep the subtraction from wrapping on short names.
  while (name.size() >= kLocal.size() && name.compare(name.size() - kLocal.size(), kLocal.size(), kLocal) == 0) {
    name.resize(name.size() - kLocal.size());
  }
  if (name.empty()) return std::nullopt;
  return name;
}

SystemInfo system_info() {
  SystemInfo info;
#if defined(__linux__)
  info.os = "linux";
#elif defined(__APPLE__)
  info.os = "macos";
#else
  info.os = "windows";
#endif
#if defined(__x86_64__)
  info.arch = "x86_64";
#elif defined(__aarch64__)
  info.arch = "aarch64";
#else
  info.arch = "unknown";
#endif
  char buffer[HOST_NAME_MAX + 1] = {};
  // One byte less than the zeroed buffer is offered, so the text is terminated even if the name
  // fills the whole space.
  if (::gethostname(buffer, sizeof(buffer) - 1) == 0) info.hostname = clean_hostname(buffer);
  return info;
}

std::uint32_t memory_gb_from_bytes(std::uint64_t total_bytes) {
  double gib = static_cast<double>(total_bytes) * std::ldexp(1.0, -30);
  double rounded = std::round(gib);
  if (rounded <= 0) return 0;
  // The clamp must come before the cast, because converting a double that is out of range for the
  // integer type is undefined.
  if (rounded >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(rounded);
}

std::uint32_t total_memory_gb() {
  struct sysinfo status {};
  if (::sysinfo(&status) != 0) return 0;
  // totalram counts units of mem_unit bytes: 4194304 units of 4096 bytes are 16 GiB. Widening
  // before the multiplication avoids overflow where unsigned long has 32 bits.
  return memory_gb_from_bytes(static_cast<std::uint64_t>(status.totalram) * status.mem_unit);
}

}  // namespace lumenark::outputs
