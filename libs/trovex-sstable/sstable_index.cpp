/*
 * Finds the data block for a key or a term ordinal, in two steps: first a block id, then that
 * block's byte range and first ordinal. The index is held in one of three forms: lists decoded in
 * full at load, an Fst with bit-packed locations decoded at each lookup, or a single location
 * covering all the data. The public lookups pick the form and answer in the same terms for each.
 * In the packed form, a group's widths and data offset are checked before its residuals are
 * decoded.
 */
#include "trovex-sstable/sstable_index.h"

#include <algorithm>
#include <cstring>

#include "trovex-common/little_endian.h"
#include "trovex-fst/automaton.h"
#include "trovex-fst/fst_stream.h"
#include "trovex-sstable/entry_reader.h"
#include "trovex-sstable/sstable_error.h"
#include "trovex-sstable/sstable_format.h"

namespace trovex::sstable {
namespace {

// Lets std::lower_bound compare stored vectors with a span without building a vector for the
// probe.
bool key_less(const std::vector<uint8_t>& a, std::span<const uint8_t> b) {
  return fst::compare_keys(a, b) < 0;
}

// The residual of width `bits` at bit `bit` of `bytes`; bytes past their end read as 0.
uint64_t residual_at(std::span<const uint8_t> bytes, uint64_t bit, unsigned bits) {
  // A width of 0 stores no bits, so there is nothing to load.
  if (bits == 0) return 0;
  const uint64_t byte = bit / 8;
  uint64_t word = 0;
  if (byte < bytes.size()) {
    // Near the end fewer than eight bytes remain, and only those are loaded.
    const uint64_t available = std::min<uint64_t>(8, bytes.size() - byte);
    word = load_le_bytes(bytes.data() + byte, static_cast<unsigned>(available));
  }
  // The shift is at most 7 and the width at most 56, so the residual lies within the 64 loaded
  // bits. For bit 13 and width 5, the load starts at byte 1, the shift is 5 and the mask is 31.
  return (word >> (bit % 8)) & ((uint64_t{1} << bits) - 1);
}

// Widths come from the file, and residual_at relies on this limit for both its single load and its
// mask.
Status check_width(unsigned bits) {
  if (bits > kMaxResidualBits) return invalid_data(kResidualWidthText);
  return ok_status();
}

}  // namespace

// The region is itself a table with one entry per data block. Keys and locations are appended
// together, so a position in either list is the block id.
Result<SSTableIndex> SSTableIndex::load_v2(OwnedBytes region) {
  V2 index;
  EntryReader<BlockLocationValueReader> entries(std::move(region));
  std::vector<uint8_t> key;
  for (;;) {
    TROVEX_ASSIGN_OR_RETURN(const bool more, entries.advance());
    if (!more) break;
    // Cuts the previous key down to the shared prefix: after "abc", keeping 2 and adding "d" gives
    // "abd". The reader refuses a key that keeps more than the previous one had, so this cannot
    // pad the key with zeros.
    key.resize(entries.keep());
    const std::span<const uint8_t> suffix = entries.suffix();
    key.insert(key.end(), suffix.begin(), suffix.end());
    // The entry's index within its block is its position in the location list of that block.
    index.keys.push_back(key);
    index.locations.push_back(entries.value());
  }
  return SSTableIndex(std::move(index));
}

Result<SSTableIndex> SSTableIndex::load_v3(const OwnedBytes& region, uint64_t fst_len) {
  // Each length is compared with the bytes left before the split that uses it, so a huge value is
  // refused without any sum that could overflow.
  if (fst_len > region.len()) return invalid_data(kSplitMidText);
  auto [fst_bytes, rest] = region.split(fst_len);
  if (rest.len() < 8) return invalid_data(kSplitMidText);
  const uint64_t metas_len = load_le_bytes(rest.data(), 8);
  rest = rest.slice(8, rest.len());
  if (metas_len > rest.len()) return invalid_data(kSplitMidText);
  auto [metas, residuals] = rest.split(metas_len);
  fst::FstResult<fst::Fst> fst = fst::Fst::open(std::move(fst_bytes));
  // The Fst's own error is dropped; callers get the general corruption text.
  if (!fst.ok()) return invalid_data(kCorruptionText);
  return SSTableIndex(V3{std::move(fst).value(), std::move(metas), std::move(residuals)});
}

// One pseudo-block with id 0 and first ordinal 0 spans the whole data area.
SSTableIndex SSTableIndex::empty_v3(uint64_t data_len) { return SSTableIndex(EmptyV3{{0, data_len, 0}}); }

SSTableIndex::Form SSTableIndex::form() const {
  if (std::holds_alternative<V2>(inner_)) return Form::V2;
  return std::holds_alternative<V3>(inner_) ? Form::V3 : Form::EmptyV3;
}

// Picks the first block whose index key is not less than the key. With index keys "b", "d" and
// "e", "c" gives block 1 and "f" gives nullopt. A block id means only that the key could be there,
// not that it is.
Result<std::optional<uint64_t>> SSTableIndex::block_for_key(std::span<const uint8_t> key) const {
  if (const V2* v2 = std::get_if<V2>(&inner_)) {
    const auto it = std::lower_bound(v2->keys.begin(), v2->keys.end(), key, key_less);
    if (it == v2->keys.end()) return std::optional<uint64_t>();
    return std::optional<uint64_t>(it - v2->keys.begin());
  }
  if (const V3* v3 = std::get_if<V3>(&inner_)) {
    const fst::MatchAll all;
    // The stream runs in key order from the first index key at or after the probe, so its first
    // item is the wanted block and its output is the block id.
    TROVEX_ASSIGN_OR_RETURN(auto stream, fst::FstStreamBuilder<fst::MatchAll>(v3->fst, all).ge(key).into_stream());
    TROVEX_ASSIGN_OR_RETURN(const std::optional<fst::StreamItem> item, stream.next());
    if (!item) return std::optional<uint64_t>();
    return std::optional<uint64_t>(item->output);
  }
  return std::optional<uint64_t>(0);
}

// Picks the last block whose first ordinal is at most the given one. For first ordinals 0, 3 and
// 6, ordinal 5 gives block 1. An ordinal past the last term still gives the last block, as the
// term count is not consulted.
Result<uint64_t> SSTableIndex::block_for_ordinal(uint64_t ordinal) const {
  if (const V2* v2 = std::get_if<V2>(&inner_)) {
    const auto it = std::upper_bound(
        v2->locations.begin(), v2->locations.end(), ordinal,
        [](uint64_t o, const BlockLocation& location) { return o < location.first_term_ordinal; });
    // Reached when the list is empty or the ordinal comes before the first block.
    if (it == v2->locations.begin()) return kNoBlock;
    return static_cast<uint64_t>(it - v2->locations.begin() - 1);
  }
  if (const V3* v3 = std::get_if<V3>(&inner_)) return v3->block_for_ordinal(ordinal);
  return uint64_t{0};
}

Result<std::optional<BlockLocation>> SSTableIndex::block_location(uint64_t block_id) const {
  if (const V2* v2 = std::get_if<V2>(&inner_)) {
    if (block_id >= v2->locations.size()) return std::optional<BlockLocation>();
    return std::optional<BlockLocation>(v2->locations[block_id]);
  }
  if (const V3* v3 = std::get_if<V3>(&inner_)) return v3->block_location(block_id);
  return std::optional<BlockLocation>(std::get<EmptyV3>(inner_).whole_data);
}

Result<std::optional<BlockLocation>> SSTableIndex::location_for_key(std::span<const uint8_t> key) const {
  TROVEX_ASSIGN_OR_RETURN(const std::optional<uint64_t> block, block_for_key(key));
  // nullopt arises either here, when no block can hold the key, or below, when the id has no
  // location.
  if (!block) return std::optional<BlockLocation>();
  return block_location(*block);
}

// The division drops an incomplete record at the end, so group() reads 36 whole bytes for any g
// below this count.
uint64_t SSTableIndex::V3::num_groups() const { return group_metas.len() / kGroupMetaBytes; }

// REQUIRES: g < num_groups().
Result<BlockGroupMeta> SSTableIndex::V3::group(uint64_t g) const {
  const uint8_t* p = group_metas.data() + g * kGroupMetaBytes;
  BlockGroupMeta meta;
  meta.data_offset = load_le_bytes(p, 8);
  meta.ref_start = load_le_bytes(p + 8, 8);
  meta.ref_first_term_ordinal = load_le_bytes(p + 16, 8);
  meta.start_slope = static_cast<uint32_t>(load_le_bytes(p + 24, 4));
  meta.ordinal_slope = static_cast<uint32_t>(load_le_bytes(p + 28, 4));
  meta.ordinal_bits = p[32];
  meta.start_bits = p[33];
  meta.block_count = static_cast<uint16_t>(load_le_bytes(p + 34, 2));
  TROVEX_RETURN_IF_ERROR(check_width(meta.start_bits));
  TROVEX_RETURN_IF_ERROR(check_width(meta.ordinal_bits));
  // Keeps the later subspan(data_offset) within the residuals. An offset equal to their length is
  // allowed and gives an empty span.
  if (meta.data_offset > residuals.len()) return invalid_data(kResidualsCutText);
  return meta;
}

namespace {

// Decoding of one group's blocks; all arithmetic wraps modulo 2^64 as the writer's did.
struct GroupDecoder {
  // A reference, so the meta must outlive the decoder.
  const BlockGroupMeta& meta;
  std::span<const uint8_t> bytes;

  uint64_t width() const { return uint64_t{meta.start_bits} + meta.ordinal_bits; }
  // Start of block j (j >= 1), which is also the end of block j - 1.
  uint64_t start(uint64_t j) const {
    // A residual is the stored difference from a straight line, shifted by the bias to be
    // non-negative. With ref_start 1000, slope 50, j = 2, width 4 and a stored 5, the start is
    // 1000 + 100 + 5 - 8 = 1097.
    return meta.ref_start + j * meta.start_slope + residual_at(bytes, (j - 1) * width(), meta.start_bits) -
           residual_bias(meta.start_bits);
  }
  uint64_t ordinal(uint64_t j) const {
    // Each entry holds the start residual and then the ordinal residual. With widths 10 and 6,
    // block 3 has its ordinal residual at bit 2 * 16 + 10 = 42.
    return meta.ref_first_term_ordinal + j * meta.ordinal_slope +
           residual_at(bytes, (j - 1) * width() + meta.start_bits, meta.ordinal_bits) -
           residual_bias(meta.ordinal_bits);
  }
  // Whether the bytes hold every bit of entry j - 1's ordinal residual.
  bool holds_ordinal(uint64_t j) const { return ((j - 1) * width() + width() + 7) / 8 <= bytes.size(); }
};

}  // namespace

Result<std::optional<BlockLocation>> SSTableIndex::V3::block_location(uint64_t block_id) const {
  // Block 300 is block 44 of group 2.
  const uint64_t g = block_id / kBlocksPerGroup;
  const uint64_t j = block_id % kBlocksPerGroup;
  if (g >= num_groups()) return std::optional<BlockLocation>();
  TROVEX_ASSIGN_OR_RETURN(const BlockGroupMeta meta, group(g));
  const GroupDecoder decoder{meta, residuals.as_span().subspan(meta.data_offset)};
  // The group's first block has no entry of its own: its start and ordinal are the references, and
  // its end is the start of block 1.
  if (j == 0) {
    return std::optional<BlockLocation>({meta.ref_start, decoder.start(1), meta.ref_first_term_ordinal});
  }
  if (j - 1 >= meta.block_count) return std::optional<BlockLocation>();
  // The end of block j is the start held in entry j, so the bytes must reach past that start
  // residual; this also covers the ordinal in entry j - 1. Without the check, bits past the end
  // would read as 0 and yield a made-up range.
  if (decoder.bytes.size() < (j * decoder.width() + meta.start_bits + 7) / 8) return std::optional<BlockLocation>();
  return std::optional<BlockLocation>({decoder.start(j), decoder.start(j + 1), decoder.ordinal(j)});
}

Result<uint64_t> SSTableIndex::V3::block_for_ordinal(uint64_t ordinal) const {
  const uint64_t groups = num_groups();
  if (groups == 0) return invalid_data(kGroupMetaText);
  // The last group whose reference ordinal is at most the ordinal.
  uint64_t lo = 0;
  // Groups before lo have a reference below the ordinal, and groups from hi on have one above it.
  uint64_t hi = groups;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    const uint8_t* p = group_metas.data() + mid * kGroupMetaBytes;
    TROVEX_RETURN_IF_ERROR(check_width(p[33]));
    const uint64_t ref = load_le_bytes(p + 16, 8);
    if (ref == ordinal) return mid * kBlocksPerGroup;
    if (ref < ordinal) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The ordinal comes before the first group's reference, so no group can hold it.
  if (lo == 0) return invalid_data(kGroupMetaText);
  const uint64_t g = lo - 1;
  TROVEX_ASSIGN_OR_RETURN(const BlockGroupMeta meta, group(g));
  const GroupDecoder decoder{meta, residuals.as_span().subspan(meta.data_offset)};
  // The last of blocks 1 .. block_count whose first ordinal is at most the ordinal, else 0.
  uint64_t first = 1;
  uint64_t last = uint64_t{meta.block_count} + 1;
  while (first < last) {
    const uint64_t mid = first + (last - first) / 2;
    // Missing bytes would decode as 0 and could steer the search to a wrong block, so a cut store
    // is an error here.
    if (!decoder.holds_ordinal(mid)) return invalid_data(kResidualsCutText);
    if (decoder.ordinal(mid) <= ordinal) {
      first = mid + 1;
    } else {
      last = mid;
    }
  }
  // `first` ends one past the wanted block, and stays 1 if no entry qualifies, which leaves the
  // group's block 0. With first ordinals 0, 7, 14 and 21 in group 0, ordinal 20 stops at first = 3
  // and gives block 2.
  return g * kBlocksPerGroup + (first - 1);
}

}  // namespace trovex::sstable
