// Answers about the computer: its displays (with the flags the console needs to offer one per
// output), its local IPv4 address, its system and host name, and its memory. Synchronous, on the
// main thread; nothing here keeps state. Only the display list can fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/shell.h"

namespace lumenark::outputs {

struct DisplayInfo {
  std::uint64_t id = 0;  // index in the shell's display list, the same index open_output_window takes
  std::string name;
  bool is_primary = false;
  bool is_current_main = false;
  std::uint32_t width = 0;  // physical pixels
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  double scale_factor = 1.0;
  bool operator==(const DisplayInfo&) const = default;
};

// Keys in the order id, name, is_primary, is_current_main, width, height, x, y, scale_factor.
nlohmann::ordered_json to_json(const DisplayInfo& info);

// The flags from already-gathered answers: the primary display and the display of window `main`,
// each none when unknown.
std::vector<DisplayInfo> describe_displays(const std::vector<shell::DisplayDescription>& displays,
                                           const std::optional<shell::DisplayDescription>& primary,
                                           const std::optional<shell::DisplayDescription>& main_display);

// get_available_monitors: the shell's error text when it cannot list the displays.
Result<std::vector<DisplayInfo>> available_monitors_info(shell::App& app);

// The address the computer would use to reach `target`: a UDP socket is connected (nothing is sent)
// and its local address read. Empty on any failure and for loopback or wildcard answers.
std::vector<std::string> local_ipv4_addresses(const sockaddr_in& target);
// The same towards a fixed public address on port 80.
std::vector<std::string> local_ipv4_addresses();

struct SystemInfo {
  std::string os;
  std::string arch;
  std::optional<std::string> hostname;
};

nlohmann::ordered_json to_json(const SystemInfo& info);

// A host name as answered: trailing ".local" endings removed; none when nothing usable is left or the
// name is not UTF-8.
std::optional<std::string> clean_hostname(const std::string& raw);

SystemInfo system_info();

// Whole GiB, halves away from zero, clamped to 32 bits; 0 when the system cannot tell.
std::uint32_t memory_gb_from_bytes(std::uint64_t total_bytes);
std::uint32_t total_memory_gb();

}  // namespace lumenark::outputs
