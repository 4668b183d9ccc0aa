/*
 * Converts a TermInfo to and from a fixed 28-byte little-endian record: doc_freq in 4 bytes, then
 * for each span its start in 8 bytes and its length in 4. Span ends are not stored, so the reader
 * rebuilds them as start plus length, and both functions must keep the same field order.
 */
#include "trovex/termdict/term_info.h"

#include <limits>

#include "trovex-common/fatal.h"

namespace trovex {
namespace {

uint32_t checked_length(const ByteRange& range) {
  const uint64_t length = range.len();
  if (length > std::numeric_limits<uint32_t>::max()) fatal("assertion failed: num_bytes <= u32::MAX as usize");
  return static_cast<uint32_t>(length);
}

void append_le(std::vector<uint8_t>& out, uint64_t value, unsigned nbytes) {
  for (unsigned i = 0; i < nbytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

Result<TermInfo> term_info_read(ByteReader& reader) {
  // This one size check covers the five reads below, which are dereferenced without tests of their
  // own.
  if (reader.remaining() < kTermInfoBytes) {
    (void)reader.seek(reader.size());
    return unexpected_eof();
  }
  TermInfo info;
  info.doc_freq = *reader.read_u32_le();
  info.postings_span.start = *reader.read_u64_le();
  info.postings_span.end = info.postings_span.start + *reader.read_u32_le();
  info.positions_span.start = *reader.read_u64_le();
  info.positions_span.end = info.positions_span.start + *reader.read_u32_le();
  return info;
}

void term_info_write(const TermInfo& info, std::vector<uint8_t>& out) {
  // Both lengths are checked before the first append, so a refused span leaves out untouched.
  const uint32_t postings_length = checked_length(info.postings_span);
  const uint32_t positions_length = checked_length(info.positions_span);
  append_le(out, info.doc_freq, 4);
  append_le(out, info.postings_span.start, 8);
  append_le(out, postings_length, 4);
  append_le(out, info.positions_span.start, 8);
  append_le(out, positions_length, 4);
}

}  // namespace trovex
