// Byte layout of a composite file body (inside the footer; integers little-endian, VInt as in
// vint_format.h):
//   sections back to back | table | u32 F (the table's length in bytes)
//   table = VInt n, then n times: VInt offset delta, u32 field number, VInt idx
// Section i runs from its offset (the running sum of the deltas) to the next one; the last ends
// where the table begins. Shared by the reader and the test fixture writer.
#pragma once

#include <cstddef>

namespace trovex {

inline constexpr size_t kCompositeTableLenBytes = 4;  // u32 F after the table
inline constexpr size_t kCompositeFieldBytes = 4;     // u32 field number of an entry
// The smallest entry: a one-byte delta, the field number, a one-byte idx.
inline constexpr size_t kCompositeMinEntryBytes = 1 + kCompositeFieldBytes + 1;

}  // namespace trovex
