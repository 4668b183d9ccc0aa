#include "trovex-sstable/value_reader.h"

#include "trovex-sstable/leb128.h"
#include "trovex-sstable/sstable_error.h"

namespace trovex::sstable {

// Every number takes at least one byte, so a count above the bytes left is damage; checking it
// first keeps a damaged count from driving a long loop or a large list.
Result<size_t> RangeValueReader::load(std::span<const uint8_t> block) {
  values_.clear();
  size_t pos = 0;
  const uint64_t boundaries = read_leb128(block, pos);
  if (boundaries == 0) return pos;
  if (boundaries > block.size() - pos) return invalid_data(kValueCountText);
  uint64_t start = read_leb128(block, pos);
  for (uint64_t k = 1; k < boundaries; ++k) {
    const uint64_t end = start + read_leb128(block, pos);
    values_.push_back({start, end});
    start = end;
  }
  return pos;
}

Result<size_t> BlockLocationValueReader::load(std::span<const uint8_t> block) {
  values_.clear();
  size_t pos = 0;
  const uint64_t n = read_leb128(block, pos);
  if (n > (block.size() - pos) / 2) return invalid_data(kValueCountText);
  uint64_t start = read_leb128(block, pos);
  uint64_t ordinal = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t length = read_leb128(block, pos);
    ordinal += read_leb128(block, pos);
    values_.push_back({start, start + length, ordinal});
    start += length;
  }
  return pos;
}

}  // namespace trovex::sstable
