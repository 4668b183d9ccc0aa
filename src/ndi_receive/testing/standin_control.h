// Steering the stand-in runtime (ndi_standin.cpp) from a test: the test opens the same library file
// the code under test loads, so both see one stand-in. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// The digest the stand-in records for a sent picture ("digest=" of NDIlib_send_send_video_v2): 64-bit
// FNV-1a over the `row_bytes` of each of `rows` rows, `stride` bytes apart, as 16 hexadecimal digits.
inline std::string picture_digest(const std::uint8_t* data, std::size_t row_bytes, std::size_t rows, std::size_t stride) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t y = 0; y < rows; ++y) {
    for (std::size_t x = 0; x < row_bytes; ++x) {
      hash ^= data[y * stride + x];
      hash *= 0x100000001b3ull;
    }
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace lumenark::ndi_receive::testing
