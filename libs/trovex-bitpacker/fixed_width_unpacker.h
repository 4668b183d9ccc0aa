// FixedWidthUnpacker: reads fixed-width bit-packed unsigned integers (layout in
// bitpacked_format.h), one by one or as the indexes whose values fall in a range. The plain
// forms are for data the engine built itself and stop the program on a bad width or short data;
// the *_checked forms are for file bytes and return IoError InvalidData with the same texts.
// Immutable; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "trovex-bitpacker/compact_in_range.h"
#include "trovex-common/result.h"

namespace trovex {

class FixedWidthUnpacker {
 public:
  // Widths 0 to 56 or 64; others stop with
  // "assertion failed: num_bits <= 7 * 8 || num_bits == 64".
  static FixedWidthUnpacker create(uint8_t num_bits);
  static Result<FixedWidthUnpacker> create_checked(uint8_t num_bits);

  uint8_t num_bits() const { return num_bits_; }
  // 2^num_bits - 1 (all bits for 64, 0 for 0).
  uint64_t mask() const { return mask_; }

  // Value `index`. Its first byte beyond the data is fatal; values in the data's last 7 bytes
  // read the missing bytes as zeros.
  uint64_t get(uint64_t index, std::span<const uint8_t> data) const;
  Result<uint64_t> get_checked(uint64_t index, std::span<const uint8_t> data) const;
  // The value at (byte_offset, shift) when fewer than 8 bytes remain there. REQUIRES:
  // byte_offset <= data.size().
  uint64_t get_slow(uint64_t byte_offset, unsigned shift, std::span<const uint8_t> data) const;

  // Sets `out` to every index in [from, to), ascending, whose value v has lo <= v <= hi. For
  // widths up to 32 the data must hold ceil(to * num_bits / 8) bytes (fatal
  // "Requested index is out of bounds." otherwise). from >= to gives an empty list.
  void ids_in_range(uint64_t lo, uint64_t hi, uint32_t from, uint32_t to, std::span<const uint8_t> data,
                    std::vector<uint32_t>& out) const;
  Status ids_in_range_checked(uint64_t lo, uint64_t hi, uint32_t from, uint32_t to, std::span<const uint8_t> data,
                              std::vector<uint32_t>& out) const;
  // ids_in_range with a chosen filter path (the benchmarks and the path-equality test use it).
  // REQUIRES: the path is available (compact_in_range.h).
  void ids_in_range_with(CompactPath path, uint64_t lo, uint64_t hi, uint32_t from, uint32_t to,
                         std::span<const uint8_t> data, std::vector<uint32_t>& out) const;

 private:
  FixedWidthUnpacker(uint8_t num_bits, uint64_t mask) : num_bits_(num_bits), mask_(mask) {}
  // Decodes values [from, to) into out[0 .. to - from). REQUIRES: the data covers them.
  void decode_u32(uint32_t from, uint32_t to, std::span<const uint8_t> data, uint32_t* out) const;

  uint8_t num_bits_;
  uint64_t mask_;
};

inline FixedWidthUnpacker fixed_width_unpacker_new(uint8_t num_bits) { return FixedWidthUnpacker::create(num_bits); }

}  // namespace trovex
