// Layout of a `.fieldnorm` file: a composite file with one section per field that records field
// norms, at section index 0; a section is exactly max_doc bytes, byte d the field-norm id of
// document d. An id stands for a field length through FIELDNORM_TO_LENGTH: ids below 40 are
// lengths themselves; from 40 on each group of 8 ids covers a doubling in 8 equal steps.
// Shared by the reader and the test fixture writer.
#pragma once

#include <array>
#include <cstdint>

namespace trovex {

inline constexpr uint64_t kFieldnormSectionIdx = 0;
inline constexpr uint32_t kFieldnormIds = 256;
inline constexpr uint32_t kFieldnormExactIds = 40;   // ids 0 .. 39 are their own length
inline constexpr uint32_t kFieldnormGroupIds = 8;    // ids per doubling from 40 on

// length(id) = id below 40; else with g = (id - 40) / 8 and j = (id - 40) % 8:
// 24 + 2^(g + 4) + j * 2^(g + 1).
constexpr uint32_t fieldnorm_id_to_length(uint32_t id) {
  if (id < kFieldnormExactIds) return id;
  const uint32_t group = (id - kFieldnormExactIds) / kFieldnormGroupIds;
  const uint32_t step = (id - kFieldnormExactIds) % kFieldnormGroupIds;
  return 24 + (1u << (group + 4)) + step * (1u << (group + 1));
}

inline constexpr std::array<uint32_t, kFieldnormIds> FIELDNORM_TO_LENGTH = [] {
  std::array<uint32_t, kFieldnormIds> table{};
  for (uint32_t id = 0; id < kFieldnormIds; ++id) table[id] = fieldnorm_id_to_length(id);
  return table;
}();

}  // namespace trovex
