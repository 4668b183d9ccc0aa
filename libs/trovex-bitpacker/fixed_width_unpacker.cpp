/*
 * Reads bit-packed integers by loading the 8 bytes around a value, shifting and masking. Range
 * queries on widths up to 32 decode the whole range into the output vector, in blocks where
 * possible, and then compact it in place to the matching indexes; wider values are tested one at a
 * time. The checked forms test their input first and then call the plain forms, so their
 * conditions must stay in step with the fatal checks there. An unpacker holds just its width and
 * mask, and the bytes are passed in on each call.
 */
#include "trovex-bitpacker/fixed_width_unpacker.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "trovex-bitpacker/bitpacked_format.h"
#include "trovex-common/fatal.h"

namespace trovex {
namespace {

constexpr const char* kBadWidth = "assertion failed: num_bits <= 7 * 8 || num_bits == 64";
constexpr const char* kIndexOutOfBounds = "Requested index is out of bounds.";
constexpr uint64_t kU32Limit = uint64_t{1} << 32;

bool width_allowed(uint8_t num_bits) { return num_bits <= kMaxShiftedWidth || num_bits == kFullWordWidth; }

// Needs 8 readable bytes at p, which the callers ensure; memcpy because p may have any alignment.
uint64_t load_le64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;  // x86-64 and the other targets we build for are little-endian
}

std::string slice_range_text(uint64_t byte_offset, uint64_t length) {
  return "range start index " + std::to_string(byte_offset) + " out of range for slice of length " +
         std::to_string(length);
}

// ceil(to * num_bits / 8) in 64 bits (to < 2^32, num_bits <= 32: no overflow).
uint64_t bytes_needed(uint32_t to, uint8_t num_bits) { return (uint64_t{to} * num_bits + 7) / 8; }

// 32 values of width W starting on a byte boundary, every 8-byte read inside the data.
template <unsigned W>
void unpack_block32(const uint8_t* block, uint32_t* out) {
  constexpr uint64_t kMask = W == 0 ? 0 : (uint64_t{1} << W) - 1;
  for (unsigned k = 0; k < kUnpackBlockValues; ++k) {
    // For W = 5 and k = 3 the value starts at bit 15: byte 1, shift 7. At most 7 + 32 bits are
    // needed, so one 8-byte read holds any value.
    const unsigned bit = k * W;
    out[k] = static_cast<uint32_t>((load_le64(block + bit / 8) >> (bit % 8)) & kMask);
  }
}

using BlockUnpacker = void (*)(const uint8_t*, uint32_t*);

template <size_t... W>
constexpr std::array<BlockUnpacker, sizeof...(W)> make_block_unpackers(std::index_sequence<W...>) {
  return {&unpack_block32<W>...};
}

// Entry W unpacks width W, for 0 to 32; a larger width must not be used as an index.
constexpr auto kBlockUnpackers = make_block_unpackers(std::make_index_sequence<33>());

}  // namespace

FixedWidthUnpacker FixedWidthUnpacker::create(uint8_t num_bits) {
  if (!width_allowed(num_bits)) fatal(kBadWidth);
  // Width 64 has its own case because shifting a 64-bit one by 64 is undefined.
  const uint64_t mask = num_bits == kFullWordWidth ? ~uint64_t{0} : (uint64_t{1} << num_bits) - 1;
  return FixedWidthUnpacker(num_bits, mask);
}

Result<FixedWidthUnpacker> FixedWidthUnpacker::create_checked(uint8_t num_bits) {
  if (!width_allowed(num_bits)) return EngineError::io(IoErrorKind::InvalidData, kBadWidth);
  return create(num_bits);
}

// Copies the remaining bytes into a zeroed word, so the full 8-byte load stays off the end of the
// data. With width 12, index 1 and 3 bytes of data, the value is at byte 1, shift 4, and 2 bytes
// are copied. An offset equal to the size copies nothing and gives 0. Width 0 returns before the
// bounds check, so it works on empty data.
uint64_t FixedWidthUnpacker::get_slow(uint64_t byte_offset, unsigned shift, std::span<const uint8_t> data) const {
  if (num_bits_ == 0) return 0;
  if (byte_offset > data.size()) fatal(slice_range_text(byte_offset, data.size()));
  uint8_t word[kUnpackReadBytes] = {};
  if (data.size() > byte_offset) std::memcpy(word, data.data() + byte_offset, data.size() - byte_offset);
  return (load_le64(word) >> shift) & mask_;
}

uint64_t FixedWidthUnpacker::get(uint64_t index, std::span<const uint8_t> data) const {
  // The caller must keep this product within 64 bits; get_checked tests that beforehand.
  const uint64_t bit = index * num_bits_;
  const uint64_t byte_offset = bit / 8;
  const auto shift = static_cast<unsigned>(bit % 8);
  if (byte_offset + kUnpackReadBytes <= data.size()) return (load_le64(data.data() + byte_offset) >> shift) & mask_;
  return get_slow(byte_offset, shift, data);
}

Result<uint64_t> FixedWidthUnpacker::get_checked(uint64_t index, std::span<const uint8_t> data) const {
  // An index this large cannot come from a well-formed column; keep index * num_bits exact.
  if (num_bits_ != 0 && index > (UINT64_MAX / num_bits_)) {
    return EngineError::io(IoErrorKind::InvalidData, kIndexOutOfBounds);
  }
  const uint64_t byte_offset = index * num_bits_ / 8;
  if (num_bits_ != 0 && byte_offset > data.size()) {
    return EngineError::io(IoErrorKind::InvalidData, slice_range_text(byte_offset, data.size()));
  }
  // Both fatal conditions are ruled out by now: the product is exact and the offset is not past
  // the end.
  return get(index, data);
}

void FixedWidthUnpacker::decode_u32(uint32_t from, uint32_t to, std::span<const uint8_t> data, uint32_t* out) const {
  // Eight values of W bits fill exactly W bytes, so at most 7 single reads reach a byte boundary.
  uint32_t index = from;
  for (; index < to && index % 8 != 0; ++index) *out++ = static_cast<uint32_t>(get(index, data));
  // From a multiple of 8 on, blocks of 32 values start on a byte boundary. A block takes the
  // fast path when its last 8-byte read stays inside the data.
  const BlockUnpacker unpack = kBlockUnpackers[num_bits_];
  const uint64_t block_bytes = uint64_t{kUnpackBlockValues} * num_bits_ / 8;
  // Widened to 64 bits, as index + 32 could wrap near the top of the 32-bit range.
  for (; uint64_t{index} + kUnpackBlockValues <= to; index += kUnpackBlockValues) {
    const uint64_t byte_offset = uint64_t{index} * num_bits_ / 8;
    // Width 5, values 3 to 79, 50 bytes: 3 to 7 are read singly, the block at 8 needs 5 + 20 + 8 =
    // 33 bytes and is unpacked, the block at 40 would need 53, so 40 to 79 go through the loop
    // below.
    if (byte_offset + block_bytes + kUnpackReadBytes > data.size()) break;
    unpack(data.data() + byte_offset, out);
    out += kUnpackBlockValues;
  }
  for (; index < to; ++index) *out++ = static_cast<uint32_t>(get(index, data));
}

void FixedWidthUnpacker::ids_in_range_with(CompactPath path, uint64_t lo, uint64_t hi, uint32_t from, uint32_t to,
                                           std::span<const uint8_t> data, std::vector<uint32_t>& out) const {
  out.clear();
  if (from > to) return;
  // These values may not fit the 32-bit slots of `out`, so they are compared in 64 bits and only
  // indexes are stored.
  if (num_bits_ > 32) {
    for (uint32_t index = from; index < to; ++index) {
      const uint64_t v = get(index, data);
      if (lo <= v && v <= hi) out.push_back(index);
    }
    return;
  }
  // No value of 32 bits or fewer reaches such a lo; the cast further down would cut it to a small
  // number and produce false matches.
  if (lo >= kU32Limit) return;
  // Clamped rather than cut: a hi of 2^32 + 5 would otherwise become 5 and lose matches.
  const uint32_t hi32 = hi >= kU32Limit ? UINT32_MAX : static_cast<uint32_t>(hi);
  // Covers every value in full, so the reads in decode_u32 cannot run past the data. It also
  // applies when from equals to.
  if (data.size() < bytes_needed(to, num_bits_)) fatal(kIndexOutOfBounds);
  out.resize(to - from);
  // `out` first holds the values, then the indexes written over them. Values 4, 9, 6 from index 10
  // with the range 5 to 9 become 11, 12.
  decode_u32(from, to, data, out.data());
  out.resize(compact_in_range(path, out.data(), out.size(), from, static_cast<uint32_t>(lo), hi32));
}

void FixedWidthUnpacker::ids_in_range(uint64_t lo, uint64_t hi, uint32_t from, uint32_t to,
                                      std::span<const uint8_t> data, std::vector<uint32_t>& out) const {
  ids_in_range_with(best_compact_path(), lo, hi, from, to, data, out);
}

Status FixedWidthUnpacker::ids_in_range_checked(uint64_t lo, uint64_t hi, uint32_t from, uint32_t to,
                                                std::span<const uint8_t> data, std::vector<uint32_t>& out) const {
  // Cleared before the checks, so a failed call leaves an empty list.
  out.clear();
  if (from < to && num_bits_ > 32) {
    // Every index's first byte must lie in the data; the last index has the highest one.
    TROVEX_RETURN_IF_ERROR(get_checked(to - 1, data));
  }
  // Mirrors the route to the length check in ids_in_range_with, including from == to, so bad input
  // returns an error instead of stopping the program. Three values of width 3 take 9 bits and need
  // 2 bytes.
  if (from <= to && num_bits_ <= 32 && lo < kU32Limit && data.size() < bytes_needed(to, num_bits_)) {
    return EngineError::io(IoErrorKind::InvalidData, kIndexOutOfBounds);
  }
  ids_in_range(lo, hi, from, to, data, out);
  return ok_status();
}

}  // namespace trovex
