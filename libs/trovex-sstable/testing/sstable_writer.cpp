/*
 * Turns sorted keys, with or without byte ranges, into the bytes of a complete table file. add()
 * collects and checks the keys; finish() cuts them into blocks, noting the last key and location
 * of each, and hands these lists to v2_index or v3_index. Data blocks and V2 index blocks share
 * block_content and frame_block and differ only in their values section. The V3 index instead
 * packs locations as differences from a straight line, one group at a time. Wrong use ends the
 * process through misuse().
 */
#include "trovex-sstable/testing/sstable_writer.h"

#include <zstd.h>

#include <cstdio>
#include <cstdlib>

#include "trovex-fst/fst_builder.h"
#include "trovex-fst/fst_stream.h"
#include "trovex-sstable/sstable_format.h"

namespace trovex::sstable::testing {
namespace {

// Aborts in every build type, unlike assert, so a badly written test cannot go on with a malformed
// table.
[[noreturn]] void misuse(const char* what) {
  std::fprintf(stderr, "SSTableWriter: %s\n", what);
  std::abort();
}

size_t common_prefix(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

struct Block {
  std::vector<std::vector<uint8_t>> keys;
  std::vector<ByteRange> ranges;
  uint64_t first_ordinal = 0;
};

// Little-endian bit packer, lowest bit first.
class BitWriter {
 public:
  // Bits of `value` above `bits` are dropped, and a width of 0 writes nothing. Example: put(5, 3)
  // then put(1, 1) gives the byte 0b1101.
  void put(uint64_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i, ++bit_) {
      if (bit_ / 8 >= bytes_.size()) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_[bit_ / 8] |= static_cast<uint8_t>(1u << (bit_ % 8));
    }
  }
  void skip(unsigned bits) { put(0, bits); }
  // Call this last: bit_ keeps its position while the bytes move out. Unused bits of the final
  // byte are zero.
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bit_ = 0;
};

// Slope and residual width for values[j] predicted as ref + j * slope, j = 1 .. values.size().
struct Fit {
  uint64_t slope = 0;
  unsigned bits = 1;
};

// The slope is the average step to the last value, rounded down; the width then grows until each
// difference fits as a signed number. Example: ref 0 and values 10, 21, 30 give slope 10 and
// differences 0, 1, 0. One bit holds only -1 and 0, so the width becomes 2. Values must not fall
// below ref. An empty list keeps slope 0 and width 1.
Fit fit(uint64_t ref, const std::vector<uint64_t>& values) {
  Fit result;
  if (!values.empty()) result.slope = (values.back() - ref) / values.size();
  for (size_t i = 0; i < values.size(); ++i) {
    const int64_t d = static_cast<int64_t>(values[i] - (ref + (i + 1) * result.slope));
    while (result.bits < kMaxResidualBits &&
           (d < -(int64_t{1} << (result.bits - 1)) || d >= (int64_t{1} << (result.bits - 1)))) {
      ++result.bits;
    }
  }
  return result;
}

// The bias moves the signed difference into 0 .. 2^bits - 1, so it packs without a sign. With
// width 2 the bias is 2, and differences 0 and 1 are stored as 2 and 3.
uint64_t residual(uint64_t actual, uint64_t ref, uint64_t j, const Fit& f) {
  return actual - (ref + j * f.slope) + residual_bias(f.bits);
}

// Only the first start is stored, so each location must begin where the one before it ends.
// Ordinals are stored as steps from 0 in each index block. Example: {0, 50, 0} and {50, 90, 16}
// become 2, 0, 50, 0, 40, 16. `locations` must not be empty.
void append_index_block(std::vector<uint8_t>& out, const std::vector<std::vector<uint8_t>>& keys,
                        const std::vector<BlockLocation>& locations, bool zstd) {
  std::vector<uint8_t> values;
  append_leb128(values, locations.size());
  append_leb128(values, locations.front().start);
  uint64_t ordinal = 0;
  for (const BlockLocation& location : locations) {
    append_leb128(values, location.end - location.start);
    append_leb128(values, location.first_term_ordinal - ordinal);
    ordinal = location.first_term_ordinal;
  }
  const std::vector<uint8_t> block = frame_block(block_content(values, keys), zstd);
  out.insert(out.end(), block.begin(), block.end());
}

std::vector<uint8_t> v2_index(const std::vector<std::vector<uint8_t>>& index_keys,
                              const std::vector<BlockLocation>& locations, const SSTableWriterOptions& options) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < index_keys.size(); i += options.index_entries_per_block) {
    const size_t n = std::min(options.index_entries_per_block, index_keys.size() - i);
    append_index_block(out, {index_keys.begin() + i, index_keys.begin() + i + n},
                       {locations.begin() + i, locations.begin() + i + n}, options.zstd);
  }
  // A zero block length ends the region; for a table without keys it is the whole index.
  append_le(out, 0, 4);
  return out;
}

std::vector<uint8_t> v3_index(const std::vector<std::vector<uint8_t>>& index_keys,
                              const std::vector<BlockLocation>& locations) {
  std::vector<uint8_t> out;
  if (locations.empty()) {
    // An Fst length of 0 with nothing before it marks the index of a table without blocks.
    append_le(out, 0, 8);
    return out;
  }
  fst::FstBuilder builder;
  for (size_t b = 0; b < index_keys.size(); ++b) {
    if (!builder.insert(index_keys[b], b).ok()) misuse("index keys out of order");
  }
  auto fst_bytes = std::move(builder).finish();
  if (!fst_bytes.ok()) misuse("the index Fst does not build");
  std::vector<uint8_t> metas;
  std::vector<uint8_t> residuals;
  for (size_t first = 0; first < locations.size(); first += kBlocksPerGroup) {
    const size_t n = std::min<size_t>(kBlocksPerGroup, locations.size() - first);
    const BlockLocation& ref = locations[first];
    // This list is one longer than `ordinals`, because the last block's end cannot be taken from a
    // following block in the group.
    std::vector<uint64_t> starts;  // blocks 1 .. n - 1, then the end of the group's last block
    std::vector<uint64_t> ordinals;
    for (size_t j = 1; j < n; ++j) {
      starts.push_back(locations[first + j].start);
      ordinals.push_back(locations[first + j].first_term_ordinal);
    }
    starts.push_back(locations[first + n - 1].end);
    const Fit start_fit = fit(ref.start, starts);
    const Fit ordinal_fit = fit(ref.first_term_ordinal, ordinals);
    BitWriter bits;
    // Starts and ordinals alternate, so the pair for block j of the group begins at bit (j - 1) *
    // (start_bits + ordinal_bits). Block 0 has no residual; its values are the refs in the meta.
    // The final entry is an end and has no ordinal beside it.
    for (size_t k = 0; k < starts.size(); ++k) {
      bits.put(residual(starts[k], ref.start, k + 1, start_fit), start_fit.bits);
      if (k < ordinals.size()) bits.put(residual(ordinals[k], ref.first_term_ordinal, k + 1, ordinal_fit), ordinal_fit.bits);
    }
    // data_offset must be read before this group's bytes are appended below. Each group has its
    // own BitWriter, so it begins on a whole byte.
    append_le(metas, residuals.size(), 8);
    append_le(metas, ref.start, 8);
    append_le(metas, ref.first_term_ordinal, 8);
    append_le(metas, start_fit.slope, 4);
    append_le(metas, ordinal_fit.slope, 4);
    metas.push_back(static_cast<uint8_t>(ordinal_fit.bits));
    metas.push_back(static_cast<uint8_t>(start_fit.bits));
    append_le(metas, n - 1, 2);
    const std::vector<uint8_t> packed = bits.take();
    residuals.insert(residuals.end(), packed.begin(), packed.end());
  }
  out = std::move(fst_bytes).value();
  // Taken before `out` grows. The length is written last, so that a reader can split the region
  // starting from its end.
  const uint64_t fst_len = out.size();
  append_le(out, metas.size(), 8);
  out.insert(out.end(), metas.begin(), metas.end());
  out.insert(out.end(), residuals.begin(), residuals.end());
  append_le(out, fst_len, 8);
  return out;
}

}  // namespace

// Seven bits per byte, lowest first, with the top bit set on all but the last byte. Example: 300
// becomes 0xAC 0x02; 0 is the single byte 0x00.
void append_leb128(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// `nbytes` may be at most 8; higher bytes of `value` that do not fit are dropped.
void append_le(std::vector<uint8_t>& out, uint64_t value, unsigned nbytes) {
  for (unsigned i = 0; i < nbytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> key_bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> frame_block(std::span<const uint8_t> content, bool zstd) {
  std::vector<uint8_t> stored(content.begin(), content.end());
  if (zstd) {
    stored.resize(ZSTD_compressBound(content.size()));
    const size_t n = ZSTD_compress(stored.data(), stored.size(), content.data(), content.size(), 3);
    if (ZSTD_isError(n)) misuse("zstd compression failed");
    stored.resize(n);
  }
  std::vector<uint8_t> out;
  // The length counts the compression byte but not itself: 5 raw bytes give length 6 and 10 bytes
  // in all. It is therefore never 0, which keeps a zero length free to mark the end.
  append_le(out, stored.size() + 1, 4);
  out.push_back(zstd ? kCompressionZstd : 0);
  out.insert(out.end(), stored.begin(), stored.end());
  return out;
}

std::vector<uint8_t> block_content(std::span<const uint8_t> values, const std::vector<std::vector<uint8_t>>& keys) {
  std::vector<uint8_t> out(values.begin(), values.end());
  std::span<const uint8_t> previous;
  for (const std::vector<uint8_t>& key : keys) {
    const size_t keep = common_prefix(previous, key);
    const size_t add = key.size() - keep;
    // The low four bits hold the shared prefix length and the high four the number of new bytes:
    // "k000001" after "k000000" gives 6 and 1, so 0x16. Lengths of 16 or more, and a pair that
    // would equal the escape byte, take the long form.
    const unsigned packed = static_cast<unsigned>(keep | add << 4);
    if (keep < 16 && add < 16 && packed != kKeyHeaderEscape) {
      out.push_back(static_cast<uint8_t>(packed));
    } else {
      out.push_back(kKeyHeaderEscape);
      append_leb128(out, keep);
      append_leb128(out, add);
    }
    out.insert(out.end(), key.begin() + keep, key.end());
    previous = key;
  }
  return out;
}

SSTableWriter& SSTableWriter::add(std::span<const uint8_t> key) {
  if (!ranges_.empty()) misuse("a key without a value in a byte-range table");
  // Equal keys are refused too, since the order must be strictly rising.
  if (!keys_.empty() && fst::compare_keys(keys_.back(), key) >= 0) misuse("keys out of order");
  keys_.emplace_back(key.begin(), key.end());
  return *this;
}

SSTableWriter& SSTableWriter::add(std::span<const uint8_t> key, ByteRange range) {
  // The counts match while the table is empty or each key so far came with a range; a key added
  // without one breaks this.
  if (ranges_.size() != keys_.size()) misuse("a byte range in a table without values");
  if (!keys_.empty() && fst::compare_keys(keys_.back(), key) >= 0) misuse("keys out of order");
  keys_.emplace_back(key.begin(), key.end());
  ranges_.push_back(range);
  return *this;
}

std::vector<uint8_t> SSTableWriter::finish() const {
  const bool has_ranges = !ranges_.empty();
  std::vector<uint8_t> data;
  std::vector<std::vector<uint8_t>> index_keys;
  std::vector<BlockLocation> locations;
  for (size_t first = 0; first < keys_.size(); first += options_.keys_per_block) {
    const size_t n = std::min(options_.keys_per_block, keys_.size() - first);
    const std::vector<std::vector<uint8_t>> keys(keys_.begin() + first, keys_.begin() + first + n);
    std::vector<uint8_t> values;
    if (has_ranges) {
      // n ranges without gaps have n + 1 boundaries, stored as the first start and then lengths:
      // {0, 5} and {5, 9} become 3, 0, 5, 4. Each block stores its own start, so a gap between two
      // blocks is allowed.
      append_leb128(values, n + 1);
      append_leb128(values, ranges_[first].start);
      for (size_t k = 0; k < n; ++k) {
        const ByteRange& r = ranges_[first + k];
        if (k > 0 && r.start != ranges_[first + k - 1].end) misuse("ranges of one block leave a gap");
        append_leb128(values, r.end - r.start);
      }
    }
    const std::vector<uint8_t> block = frame_block(block_content(values, keys), options_.zstd);
    // Must run before the block is appended, while data.size() is still its start. The end
    // includes the length and compression byte, and `first` is the ordinal of the block's first
    // key.
    locations.push_back({data.size(), data.size() + block.size(), first});
    index_keys.push_back(keys.back());
    data.insert(data.end(), block.begin(), block.end());
  }
  // The end mark belongs to the data area, so the index offset in the footer lies after it, but no
  // block location covers it.
  append_le(data, 0, 4);
  const std::vector<uint8_t> index =
      options_.version == kVersionBlockIndex ? v2_index(index_keys, locations, options_) : v3_index(index_keys, locations);
  std::vector<uint8_t> out = data;
  out.insert(out.end(), index.begin(), index.end());
  append_le(out, data.size(), 8);
  append_le(out, keys_.size(), 8);
  append_le(out, options_.version, 4);
  return out;
}

}  // namespace trovex::sstable::testing
