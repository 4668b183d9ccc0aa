// TermInfo: what the term dictionary knows of one term of a segment's field: how many documents
// hold it and where its postings and positions bytes lie. Plain value; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "trovex-common/byte_reader.h"
#include "trovex-common/result.h"

namespace trovex {

// A half-open byte range [start, end).
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t len() const { return end > start ? end - start : 0; }
  bool operator==(const ByteRange&) const = default;
};

struct TermInfo {
  uint32_t doc_freq = 0;
  // Offsets into the field's postings data (the `.idx` section after its u64 token total).
  ByteRange postings_span;
  // Offsets from byte 0 of the field's `.pos` section; empty when no positions are recorded.
  ByteRange positions_span;
  bool operator==(const TermInfo&) const = default;
};

inline constexpr uint64_t kTermInfoBytes = 28;

// Consumes 28 bytes; with fewer left, UnexpectedEof "failed to fill whole buffer" and the
// reader is left at its end.
Result<TermInfo> term_info_read(ByteReader& reader);
// Appends the 28 bytes. A span whose end lies before its start is written with length 0.
// REQUIRES: both span lengths fit in u32 (fatal "assertion failed: num_bytes <= u32::MAX as usize").
void term_info_write(const TermInfo& info, std::vector<uint8_t>& out);

}  // namespace trovex
