// FourLaneBlock codec: 128 u32 values of b bits (0 to 32) in four interleaved lanes (value i is
// number i / 4 of lane i % 4; word w of lane j is the u32 LE at byte 16 w + 4 j; b * 16 bytes in
// all; layout in postings_format.h). Postings and positions decode through it. Two decoders give
// identical values: a plain scalar one and an SSE2 one that decodes the four lanes in one step.
// Pure functions over caller memory; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "trovex/postings/postings_format.h"

namespace trovex {

enum class FourLaneDecoder : unsigned char { kScalar, kSse2 };

// Whether this build has the SSE2 decoder (every x86-64 build has).
bool four_lane_sse2_available();
// SSE2 when available, else scalar.
FourLaneDecoder best_four_lane_decoder();

// Bytes of a block of `num_bits` bits per value.
inline constexpr size_t four_lane_block_bytes(uint8_t num_bits) { return size_t{num_bits} * kFourLaneBytesPerBit; }

// Unpacks the 128 values at `in` into out[0 .. 128). REQUIRES: num_bits <= 32, `in` holds
// four_lane_block_bytes(num_bits) bytes (none are read for width 0), and the chosen decoder is
// available.
void four_lane_unpack(FourLaneDecoder decoder, const uint8_t* in, uint8_t num_bits, uint32_t* out);
// The best decoder.
void four_lane_unpack(const uint8_t* in, uint8_t num_bits, uint32_t* out);

}  // namespace trovex
