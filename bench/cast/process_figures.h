// This process's resident memory and open descriptors, as the cast benches report them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace lumenark::cast::bench {

inline double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

inline double open_descriptors() {
  double count = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

}  // namespace lumenark::cast::bench
