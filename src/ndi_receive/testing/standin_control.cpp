#include "ndi_receive/testing/standin_control.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace lumenark::ndi_receive::testing {

StandinControl::StandinControl(const std::string& path) {
  // The handle is never closed, so both function pointers stay usable as long as the process runs.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module != nullptr) {
    set_ = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(module, "ndi_standin_set"));
    calls_ = reinterpret_cast<const char* (*)()>(dlsym(module, "ndi_standin_calls"));
  }
  if (set_ == nullptr || calls_ == nullptr) {
    std::fprintf(stderr, "no stand-in runtime at %s\n", path.c_str());
    std::abort();
  }
}

void StandinControl::set(const std::string& key, const std::string& value) const {
  if (set_(key.c_str(), value.c_str()) == 0) {
    std::fprintf(stderr, "the stand-in has no setting %s\n", key.c_str());
    std::abort();
  }
}

std::vector<std::string> StandinControl::calls() const {
  std::vector<std::string> lines;
  std::istringstream in(calls_());
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> StandinControl::calls_of(const std::string& call) const {
  std::vector<std::string> out;
  for (const std::string& line : calls()) {
    // "NDIlib_find_create" must not match a line of "NDIlib_find_create_v2", hence the check of
    // the character after the name.
    if (line.compare(0, call.size(), call) == 0 && (line.size() == call.size() || line[call.size()] == ' ')) {
      out.push_back(line);
    }
  }
  return out;
}

std::string call_arg(const std::string& line, const std::string& key) {
  // The leading space keeps "video" from matching inside "clock_video=".
  const std::string needle = " " + key + "=";
  const std::size_t at = line.find(needle);
  if (at == std::string::npos) return "";
  const std::size_t start = at + needle.size();
  const std::size_t end = line.find(' ', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace lumenark::ndi_receive::testing
