// Test helpers for FSTs assembled by hand: key bytes from text and the header and footer around
// a run of node bytes. Test-only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace trovex::fst::testing {

inline std::vector<uint8_t> key(std::string_view text) { return {text.begin(), text.end()}; }

inline void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Header (version, type 0), `nodes`, footer (key count, root address).
inline std::vector<uint8_t> fst_bytes(uint64_t version, std::initializer_list<uint8_t> nodes, uint64_t key_count,
                                      uint64_t root) {
  std::vector<uint8_t> out;
  put_u64(out, version);
  put_u64(out, 0);
  out.insert(out.end(), nodes.begin(), nodes.end());
  put_u64(out, key_count);
  put_u64(out, root);
  return out;
}

}  // namespace trovex::fst::testing
