// SSTableIndex: the block index of a sorted-string table, which finds the block that can hold a
// key or a term ordinal without reading the others. Three forms: V2 (a list of index keys and
// block locations, loaded whole at open), V3 (an Fst from index key to block id and block
// locations decoded in place from packed groups of 128) and EmptyV3 (the whole data area is one
// block). Built once when its table opens, then immutable; any thread may query it.
//
// Queries answer an error only for damaged index bytes (InvalidData, or the residual-width check
// "assertion failed: num_bits <= 56").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"
#include "trovex-fst/fst.h"
#include "trovex-sstable/value_reader.h"

namespace trovex::sstable {

// The id no block has: what a V2 index without blocks answers for any ordinal.
inline constexpr uint64_t kNoBlock = UINT64_MAX;

// One 36-byte group meta of a V3 index, as stored.
struct BlockGroupMeta {
  uint64_t data_offset = 0;
  uint64_t ref_start = 0;
  uint64_t ref_first_term_ordinal = 0;
  uint32_t start_slope = 0;
  uint32_t ordinal_slope = 0;
  uint8_t ordinal_bits = 0;
  uint8_t start_bits = 0;
  uint16_t block_count = 0;  // blocks of the group after its first
};

class SSTableIndex {
 public:
  enum class Form : uint8_t { V2, V3, EmptyV3 };

  // Walks the index region's blocks (block-location values); a block error is returned as is.
  static Result<SSTableIndex> load_v2(OwnedBytes region);
  // `region` without its trailing Fst length; REQUIRES: fst_len > 0. "mid > len" (InvalidData)
  // for lengths past the bytes; an Fst that does not open is "SSTable corruption".
  static Result<SSTableIndex> load_v3(const OwnedBytes& region, uint64_t fst_len);
  static SSTableIndex empty_v3(uint64_t data_len);

  Form form() const;

  // The first block whose index key is at least `key`; none when every index key is smaller.
  Result<std::optional<uint64_t>> block_for_key(std::span<const uint8_t> key) const;
  // The last block whose first term ordinal is at most `ordinal` (kNoBlock for a V2 index
  // without such a block).
  Result<uint64_t> block_for_ordinal(uint64_t ordinal) const;
  // None for an id no block has.
  Result<std::optional<BlockLocation>> block_location(uint64_t block_id) const;
  Result<std::optional<BlockLocation>> location_for_key(std::span<const uint8_t> key) const;

 private:
  struct V2 {
    std::vector<std::vector<uint8_t>> keys;
    std::vector<BlockLocation> locations;
  };
  struct V3 {
    fst::Fst fst;
    OwnedBytes group_metas;
    OwnedBytes residuals;

    uint64_t num_groups() const;
    Result<BlockGroupMeta> group(uint64_t g) const;
    Result<std::optional<BlockLocation>> block_location(uint64_t block_id) const;
    Result<uint64_t> block_for_ordinal(uint64_t ordinal) const;
  };
  struct EmptyV3 {
    BlockLocation whole_data;
  };

  explicit SSTableIndex(std::variant<V2, V3, EmptyV3> inner) : inner_(std::move(inner)) {}

  std::variant<V2, V3, EmptyV3> inner_;
};

}  // namespace trovex::sstable
