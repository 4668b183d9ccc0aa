/*
 * Builds column bytes from the inside out for tests. A values section starts with a codec byte and
 * a stats header, an index starts with its own code byte, and the outer functions join such pieces
 * and append the length of the leading one. Lengths and counts sit at the end, so the bytes are
 * decoded from the back. The `_of` functions derive headers, widths and residuals from plain
 * values, while the lower-level ones write what they are given, which lets a test make them
 * disagree.
 */
#include "trovex-columnar/testing/column_writer.h"

#include <algorithm>
#include <numeric>

#include "trovex-bitpacker/testing/bit_packer.h"
#include "trovex-columnar/column_format.h"
#include "trovex-common/vint.h"
#include "trovex-common/vint_format.h"
#include "trovex-sstable/testing/sstable_writer.h"

namespace trovex::columnar::testing {

using sstable::testing::append_le;

namespace {

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void append_stats(Bytes& out, const StatsFixture& stats) {
  vint_append_u64(out, stats.min);
  vint_append_u64(out, stats.gcd);
  vint_append_u64(out, stats.amplitude);
  vint_append_u64(out, stats.row_count);
}

// Counts the bits needed for the largest packed value, and jumps to 64 once more than 56 are
// needed: 255 gives 8, 2^56 needs 57 and so gives 64, and 0 gives 0.
uint8_t width_of(uint64_t amplitude) {
  uint8_t bits = 0;
  while (bits < 64 && (amplitude >> bits) != 0) ++bits;
  return bits > 56 ? 64 : bits;
}

// Evaluates a line whose slope is fixed point with 32 fraction bits. The product wraps and its
// upper half is read as signed, so a slope can also fall: 2^64 - 2^32 stands for -1, and at
// position 2 it yields -2. A slope of 3 * 2^31 (1.5) at position 3 yields 4, the fraction being
// cut off.
uint64_t line(uint64_t slope, uint64_t intercept, uint64_t position) {
  const uint64_t product = slope * position;
  return intercept + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(product >> 32)));
}

struct Fit {
  uint64_t intercept = 0;
  uint8_t num_bits = 0;
  std::vector<uint64_t> residuals;
};

// Takes the smallest distance from the line through zero as the intercept, then stores what each
// value has above the shifted line. With values 5, 7, 8 and slope 2^32 the distances are 5, 6, 6,
// so the intercept is 5, the residuals are 0, 1, 1 and the width is 1. Differences wrap modulo
// 2^64, and adding the residual back to the line wraps the same way, so each value is still
// recovered.
Fit fit_line(const std::vector<uint64_t>& values, uint64_t slope) {
  Fit fit;
  if (values.empty()) return fit;
  fit.intercept = UINT64_MAX;
  for (size_t i = 0; i < values.size(); ++i) fit.intercept = std::min(fit.intercept, values[i] - line(slope, 0, i));
  uint64_t max_residual = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    fit.residuals.push_back(values[i] - line(slope, fit.intercept, i));
    max_residual = std::max(max_residual, fit.residuals.back());
  }
  fit.num_bits = width_of(max_residual);
  return fit;
}

}  // namespace

// The line is fitted to the values as they stand, not to (v - min) / gcd as in the blockwise form,
// although the header carries the same stats.
Bytes linear_section_of(const std::vector<uint64_t>& values, uint64_t slope) {
  const Fit fit = fit_line(values, slope);
  return linear_section(stats_of(values), slope, fit.intercept, fit.num_bits, fit.residuals);
}

Bytes blockwise_section_of(const std::vector<uint64_t>& values, uint64_t slope) {
  const StatsFixture stats = stats_of(values);
  std::vector<BlockFixture> blocks;
  for (size_t first = 0; first < values.size(); first += kBlockwiseBlockRows) {
    std::vector<uint64_t> scaled;
    for (size_t i = first; i < std::min(values.size(), first + kBlockwiseBlockRows); ++i) {
      scaled.push_back((values[i] - stats.min) / stats.gcd);
    }
    // The fit sees only this block's values, so positions on the line restart at 0 in each block.
    // The division above is exact because the gcd covers the whole column, and it is at least 1.
    const Fit fit = fit_line(scaled, slope);
    blocks.push_back({slope, fit.intercept, fit.num_bits, fit.residuals});
  }
  return blockwise_section(stats, blocks);
}

// Writes the low groups first and marks only the last byte with the stop bit, so zero still takes
// one byte.
void append_vint_u128(Bytes& out, U128 value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value & kVIntGroupMask));
    value >>= kVIntGroupBits;
  }
  out.push_back(static_cast<uint8_t>(value) | kVIntStopBit);
}

StatsFixture stats_of(const std::vector<uint64_t>& values) {
  StatsFixture stats;
  stats.row_count = values.size();
  if (values.empty()) return stats;
  uint64_t min = values[0], max = values[0];
  for (uint64_t v : values) {
    min = std::min(min, v);
    max = std::max(max, v);
  }
  // Starting from 0 works because gcd(0, x) is x. It stays 0 only when all values equal the
  // minimum, and becomes 1 so that later divisions are defined. Values 10, 16, 22 give min 10, gcd
  // 6 and amplitude 2.
  uint64_t gcd = 0;
  for (uint64_t v : values) gcd = std::gcd(gcd, v - min);
  if (gcd == 0) gcd = 1;
  stats.min = min;
  stats.gcd = gcd;
  stats.amplitude = (max - min) / gcd;
  return stats;
}

// The width is not written anywhere in this section. A reader has to derive it from the amplitude,
// so a `num_bits` other than the implied one makes the header and the packed bytes disagree.
Bytes bitpacked_section_raw(const StatsFixture& stats, const std::vector<uint64_t>& packed, uint8_t num_bits) {
  Bytes out = {static_cast<uint8_t>(U64CodecKind::Bitpacked)};
  append_stats(out, stats);
  append(out, trovex::testing::pack_fixed_width(packed, num_bits));
  return out;
}

Bytes bitpacked_section(const std::vector<uint64_t>& values) {
  const StatsFixture stats = stats_of(values);
  std::vector<uint64_t> packed;
  for (uint64_t v : values) packed.push_back((v - stats.min) / stats.gcd);
  // The amplitude is already divided by the gcd, so it is the largest packed value: 10, 16, 22 are
  // packed as 0, 1, 2 in 2 bits each.
  return bitpacked_section_raw(stats, packed, width_of(stats.amplitude));
}

Bytes linear_section(const StatsFixture& stats, uint64_t slope, uint64_t intercept, uint8_t num_bits,
                     const std::vector<uint64_t>& residuals) {
  Bytes out = {static_cast<uint8_t>(U64CodecKind::Linear)};
  append_stats(out, stats);
  vint_append_u64(out, slope);
  vint_append_u64(out, intercept);
  // Residuals depend on the chosen line, so their width can't be derived from the stats and is
  // stored explicitly.
  out.push_back(num_bits);
  append(out, trovex::testing::pack_fixed_width(residuals, num_bits));
  return out;
}

Bytes blockwise_section(const StatsFixture& stats, const std::vector<BlockFixture>& blocks) {
  Bytes out = {static_cast<uint8_t>(U64CodecKind::BlockwiseLinear)};
  append_stats(out, stats);
  Bytes metas;
  for (const BlockFixture& block : blocks) {
    Bytes packed = trovex::testing::pack_fixed_width(block.residuals, block.num_bits);
    // A full block gets an exact size so that the next block's start follows from the widths
    // alone: 512 residuals of 3 bits take 192 bytes. A shorter block keeps the length the packer
    // returned.
    if (block.residuals.size() == kBlockwiseBlockRows) packed.resize(kBlockwiseBlockBytesPerBit * block.num_bits);
    append(out, packed);
    vint_append_u64(metas, block.slope);
    vint_append_u64(metas, block.intercept);
    metas.push_back(block.num_bits);
  }
  append(out, metas);
  // The metas come after data of varying length, so their size goes last to let them be found from
  // the end. With no blocks it is 0.
  append_le(out, metas.size(), 4);
  return out;
}

// Groups documents by their high bits and writes one meta per non-empty block. The documents must
// be ascending and distinct: a block met again after another would get a second meta, and a repeat
// would be counted twice.
Bytes optional_index_payload(uint32_t num_docs, const std::vector<uint32_t>& docs) {
  Bytes out;
  vint_append_u64(out, num_docs);
  std::vector<uint32_t> metas;
  size_t i = 0;
  while (i < docs.size()) {
    const uint32_t block = docs[i] >> kOptionalBlockShift;
    size_t j = i;
    while (j < docs.size() && (docs[j] >> kOptionalBlockShift) == block) ++j;
    const uint32_t count = static_cast<uint32_t>(j - i);
    if (count >= kDenseBlockMinDocs) {
      uint64_t words[kDenseEntries] = {};
      for (size_t k = i; k < j; ++k) {
        const uint32_t x = docs[k] & (kOptionalBlockDocs - 1);
        words[x / 64] |= uint64_t{1} << (x % 64);
      }
      uint32_t rank = 0;
      for (uint32_t w = 0; w < kDenseEntries; ++w) {
        append_le(out, words[w], 8);
        // The rank counts the documents in the words before this one, so it is written before
        // being raised. If word 0 holds three documents, entry 0 stores 0 and entry 1 stores 3.
        append_le(out, rank, 2);
        rank += static_cast<uint32_t>(__builtin_popcountll(words[w]));
      }
    } else {
      for (size_t k = i; k < j; ++k) append_le(out, docs[k] & (kOptionalBlockDocs - 1), 2);
    }
    // The count is stored less one, so 65536 documents would still fit in 16 bits; a block here
    // has at least one. Block 2 with 5 documents becomes 0x40002.
    metas.push_back(block | (count - 1) << 16);
    i = j;
  }
  for (uint32_t meta : metas) append_le(out, meta, 4);
  append_le(out, metas.size(), 2);
  return out;
}

Bytes full_index() { return {kIndexCodeFull}; }

Bytes optional_index(uint32_t num_docs, const std::vector<uint32_t>& docs) {
  Bytes out = {kIndexCodeOptional};
  append(out, optional_index_payload(num_docs, docs));
  return out;
}

Bytes multivalued_index_v1(const std::vector<uint64_t>& starts) {
  Bytes out = {kIndexCodeMultivalued};
  append(out, bitpacked_section(starts));
  return out;
}

Bytes multivalued_index_v2(uint32_t num_docs, const std::vector<uint32_t>& docs, const std::vector<uint64_t>& starts) {
  Bytes out = {kIndexCodeMultivalued};
  const Bytes optional = optional_index_payload(num_docs, docs);
  append(out, optional);
  append(out, bitpacked_section(starts));
  // This length covers the optional payload without the code byte in front, unlike the index
  // length in a numeric column, which includes it.
  append_le(out, optional.size(), 4);
  return out;
}

Bytes compact_space_section(const std::vector<CompactRangeFixture>& ranges, const std::vector<uint32_t>& codes,
                            uint8_t num_bits, U128 min_value, U128 max_value, uint8_t codec) {
  Bytes out;
  vint_append_u64(out, 0);  // header: ignored by the reader
  out.push_back(codec);
  const std::vector<uint64_t> wide(codes.begin(), codes.end());
  append(out, trovex::testing::pack_fixed_width(wide, num_bits));
  Bytes footer(kCompactFlagBytes, 0);
  append_vint_u128(footer, min_value);
  append_vint_u128(footer, max_value);
  vint_append_u64(footer, codes.size());
  footer.push_back(num_bits);
  vint_append_u64(footer, ranges.size());
  // Ranges are stored as gaps from the previous inclusive end, followed by end minus start, so
  // they must be ascending and disjoint or the subtraction wraps. Ranges 5..9 and 20..20 are
  // written as 5, 4, 11, 0.
  U128 previous_end = 0;
  for (const CompactRangeFixture& range : ranges) {
    append_vint_u128(footer, range.start - previous_end);
    append_vint_u128(footer, range.end - range.start);
    previous_end = range.end;
  }
  append(out, footer);
  append_le(out, footer.size(), 4);
  return out;
}

Bytes numeric_column(const Bytes& index, const Bytes& values) {
  Bytes out = index;
  append(out, values);
  append_le(out, index.size(), 4);
  return out;
}

// The ordinal column keeps its own trailing index length, which ends up directly before the
// dictionary length. A reader therefore peels off the dictionary first and then reads the rest as
// a numeric column.
Bytes dictionary_column(const Bytes& dictionary, const Bytes& ordinal_column) {
  Bytes out = dictionary;
  append(out, ordinal_column);
  append_le(out, dictionary.size(), 4);
  return out;
}

}  // namespace trovex::columnar::testing
