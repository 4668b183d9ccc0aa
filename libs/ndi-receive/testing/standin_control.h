// Steering the stand-in runtime (ndi_standin.cpp) from a test: the test opens the same library file
// the code under test loads, so both see one stand-in. Any thread.
#pragma once

#include <string>
#include <vector>

namespace lumenark::ndi_receive::testing {

class StandinControl {
 public:
  // REQUIRES: `path` is a stand-in library; aborts the test binary otherwise.
  explicit StandinControl(const std::string& path);

  void set(const std::string& key, const std::string& value = "") const;
  void fail(const std::string& call) const { set("fail", call); }
  void unfail(const std::string& call) const { set("unfail", call); }

  // Every recorded call, in order.
  std::vector<std::string> calls() const;
  // The recorded calls whose line starts with `call` followed by a space or the end.
  std::vector<std::string> calls_of(const std::string& call) const;

 private:
  int (*set_)(const char*, const char*) = nullptr;
  const char* (*calls_)() = nullptr;
};

// The value of `key=` in a recorded line ("" when absent).
std::string call_arg(const std::string& line, const std::string& key);

}  // namespace lumenark::ndi_receive::testing
