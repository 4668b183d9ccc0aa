// Test fixture writer for sorted-string tables, written from the format rather than through any
// engine writer (the engine has none). Keys go in sorted and unique; the writer cuts them into
// blocks of a fixed number of keys, optionally zstd-compressed, and writes the V2 or V3 index.
// Test-only; single-threaded. Misuse (unsorted keys, gaps between ranges of one block) aborts.
//
// Index keys: every block's index key is its own last key, the last block's included. A key
// greater than the table's last key therefore has no block, and ordinal_or_next answers Next with
// UINT64_MAX for it.
//
// V3 residual widths are the smallest of at least 1 bit that hold every residual of a group, so
// each group exercises its biases.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "trovex-sstable/value_reader.h"

namespace trovex::sstable::testing {

void append_leb128(std::vector<uint8_t>& out, uint64_t value);
void append_le(std::vector<uint8_t>& out, uint64_t value, unsigned nbytes);
std::vector<uint8_t> key_bytes(std::string_view text);

// u32 block_len, the compression byte, then `content` (compressed first when zstd is set).
std::vector<uint8_t> frame_block(std::span<const uint8_t> content, bool zstd);
// The content of a block with values section `values` and `keys` in the key-entry form.
std::vector<uint8_t> block_content(std::span<const uint8_t> values, const std::vector<std::vector<uint8_t>>& keys);

struct SSTableWriterOptions {
  uint32_t version = 3;         // 2 or 3
  size_t keys_per_block = 16;   // at least 1
  bool zstd = false;
  size_t index_entries_per_block = 64;  // V2 only: entries per block of the index region
};

class SSTableWriter {
 public:
  explicit SSTableWriter(SSTableWriterOptions options = {}) : options_(options) {}

  // A key of a table without values.
  SSTableWriter& add(std::span<const uint8_t> key);
  SSTableWriter& add(std::string_view key) { return add(key_bytes(key)); }
  // A key of a byte-range table; the ranges of one block must follow each other without gaps.
  SSTableWriter& add(std::span<const uint8_t> key, ByteRange range);

  // The whole file: data area, index region, footer.
  std::vector<uint8_t> finish() const;

 private:
  SSTableWriterOptions options_;
  std::vector<std::vector<uint8_t>> keys_;
  std::vector<ByteRange> ranges_;  // empty for a table without values
};

}  // namespace trovex::sstable::testing
