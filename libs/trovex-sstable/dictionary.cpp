/*
 * Opens a sorted-string table from its end and finds the bytes a key range needs. The footer gives
 * the index position and the version, the version decides how the index is loaded, and the data
 * blocks stay an unread slice until a range is asked for. Key bounds are then turned into block
 * locations through the index, and only that span is read.
 */
#include "trovex-sstable/dictionary.h"

#include <string>

#include "trovex-common/little_endian.h"
#include "trovex-sstable/sstable_error.h"
#include "trovex-sstable/sstable_format.h"

namespace trovex::sstable {

Result<SSTableParts> SSTableParts::open(const FileSlice& file) {
  // Short files and offsets past the bytes fail the slice checks; here they are refused with
  // those checks' texts rather than stopping the program.
  if (file.len() < kFooterBytes) return invalid_data(kSliceEndText);
  auto [main, footer_slice] = file.split_last(kFooterBytes);
  TROVEX_ASSIGN_OR_RETURN(const OwnedBytes footer, footer_slice.read_all());
  const uint64_t index_offset = load_le_bytes(footer.data(), 8);
  const uint64_t term_count = load_le_bytes(footer.data() + 8, 8);
  const uint32_t version = static_cast<uint32_t>(load_le_bytes(footer.data() + 16, 4));
  if (version != kVersionBlockIndex && version != kVersionFstIndex) {
    return EngineError::io(IoErrorKind::Other,
                           "Unsupported sstable version, expected one of [2, 3], found " + std::to_string(version));
  }
  // Must come before the split. With 100 bytes ahead of the footer, an offset of 80 gives 80 bytes
  // of data and a 20-byte index region; 101 is refused.
  if (index_offset > main.len()) return invalid_data(kSliceEndText);
  auto [data, index_slice] = main.split(index_offset);
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes region, index_slice.read_all());
  if (version == kVersionBlockIndex) {
    Result<SSTableIndex> index = SSTableIndex::load_v2(std::move(region));
    // Whatever went wrong inside the loader, the caller sees this one text; the version 3 path
    // below passes its loader's error on instead.
    if (!index.ok()) return invalid_data(kCorruptionText);
    return SSTableParts{std::move(index).value(), std::move(data), term_count};
  }
  if (region.len() < 8) return invalid_data(kSplitMidText);
  const uint64_t fst_len = load_le_bytes(region.data() + region.len() - 8, 8);
  // A zero length in the region's last 8 bytes means that no index was stored, so an empty one is
  // made from the data length.
  if (fst_len == 0) return SSTableParts{SSTableIndex::empty_v3(index_offset), std::move(data), term_count};
  TROVEX_ASSIGN_OR_RETURN(SSTableIndex index, SSTableIndex::load_v3(region.slice(0, region.len() - 8), fst_len));
  return SSTableParts{std::move(index), std::move(data), term_count};
}

Result<OwnedBytes> SSTableParts::read_data(uint64_t start, uint64_t end) const {
  // The two tests together also keep start within the data.
  if (start > end || end > data.len()) return invalid_data(kLocationOutsideDataText);
  return data.read_range(start, end);
}

// Works in whole blocks and does not tell inclusive from exclusive bounds, so the result can hold
// keys outside the range and the caller must filter them. If the lower key falls in a block at 100
// to 250 and the upper in one at 250 to 300, bytes 100 to 300 are read.
Result<OwnedBytes> SSTableParts::range_bytes(const KeyBound& lower, const KeyBound& upper) const {
  uint64_t start = 0;
  if (lower.kind != KeyBound::Kind::Unbounded) {
    TROVEX_ASSIGN_OR_RETURN(const std::optional<uint64_t> first, index.block_for_key(lower.value));
    if (!first) return OwnedBytes::empty();
    TROVEX_ASSIGN_OR_RETURN(const std::optional<BlockLocation> location, index.block_location(*first));
    if (!location) return OwnedBytes::empty();
    start = location->start;
  }
  uint64_t end = data.len();
  if (upper.kind != KeyBound::Kind::Unbounded) {
    TROVEX_ASSIGN_OR_RETURN(const std::optional<uint64_t> last, index.block_for_key(upper.value));
    // With no block for the upper key, the end stays at the end of the data, whereas a lower key
    // without a block gives an empty result.
    if (last) {
      TROVEX_ASSIGN_OR_RETURN(const std::optional<BlockLocation> location, index.block_location(*last));
      if (location) end = location->end;
    }
  }
  // An upper bound in an earlier block than the lower one holds no key.
  if (end < start) return OwnedBytes::empty();
  return read_data(start, end);
}

}  // namespace trovex::sstable
