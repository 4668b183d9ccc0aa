/*
 * Parses and checks the whole index once in open, then answers rank and select straight from the
 * bytes. The input is a VInt document count, the block data, one 4-byte meta per non-empty block
 * and a 2-byte meta count, so parsing starts with the trailer. Each table entry records the rows
 * before its block, which ties in-block positions to column rows. rank finds a block by binary
 * search, while select walks forward through a cursor.
 */
#include "trovex-columnar/column_index/optional_index.h"

#include <algorithm>
#include <bit>

#include "trovex-common/bit_count.h"
#include "trovex-columnar/column_error.h"
#include "trovex-columnar/column_format.h"
#include "trovex-common/byte_reader.h"
#include "trovex-common/little_endian.h"

namespace trovex::columnar {
namespace {

// Takes the low 16 bits, which hold a document's number within its block and also the block id in
// a meta: 70000 & 65535 = 4464 in block 1.
constexpr uint32_t kInBlockMask = kOptionalBlockDocs - 1;

// Checks one block's data against its count: dense ranks must match the bits, sparse lists must
// ascend, and no document may lie at or past num_docs.
Status check_block(std::span<const uint8_t> data, const OptionalBlockMeta& block, uint32_t block_id, uint32_t num_docs) {
  const uint64_t first_doc = uint64_t{block_id} << kOptionalBlockShift;
  uint64_t last_in_block = 0;
  if (block.dense) {
    uint32_t rank = 0;
    for (uint32_t w = 0; w < kDenseEntries; ++w) {
      const uint8_t* entry = data.data() + w * kDenseEntryBytes;
      const uint64_t word = load_le_bytes(entry, 8);
      // The stored rank counts the set bits of all earlier entries. It is at most 1023 * 64 =
      // 65472, so two bytes hold it.
      if (load_le_bytes(entry + 8, 2) != rank) return column_invalid(kDenseRanksText);
      rank += static_cast<uint32_t>(count_ones(word));
      // Keeps the highest set document so far: w = 2 with word 0b1000 gives 128 + (63 - 60) = 131.
      if (word != 0) last_in_block = w * 64 + (63 - std::countl_zero(word));
    }
    if (rank != block.num_docs) return column_invalid(kDenseRanksText);
  } else {
    for (uint32_t i = 0; i < block.num_docs; ++i) {
      const uint64_t x = load_le_bytes(data.data() + i * kSparseDocBytes, 2);
      // Equality is refused too, since a duplicate would give one document two rows. The first
      // value is exempt because 0 is a valid document.
      if (i > 0 && x <= last_in_block) return column_invalid(kSparseOrderText);
      last_in_block = x;
    }
  }
  // Checking the last document covers the block, as the others are smaller. The sum is 64-bit so a
  // high block id cannot wrap it.
  if (first_doc + last_in_block >= num_docs) return column_invalid(kDocPastEndText);
  return ok_status();
}

}  // namespace

Result<OptionalIndex> OptionalIndex::open(OwnedBytes bytes) {
  if (bytes.len() < kMetaCountBytes) return column_invalid(kMidPastLenText);
  auto [body, count_bytes] = bytes.split_last(kMetaCountBytes);
  const uint32_t num_metas = static_cast<uint32_t>(load_le_bytes(count_bytes.data(), kMetaCountBytes));
  ByteReader head(body);
  TROVEX_ASSIGN_OR_RETURN(const uint64_t num_docs_wide, head.read_vint_u64());
  const auto num_docs = static_cast<uint32_t>(num_docs_wide);
  const uint64_t metas_len = uint64_t{num_metas} * kBlockMetaBytes;
  // Has to come before the subtraction below, which is unsigned and would wrap.
  if (metas_len > head.remaining()) return column_invalid(kMidPastLenText);
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes block_data, head.read_owned(head.remaining() - metas_len));
  const std::span<const uint8_t> metas = head.rest();

  // Rounds up: 70000 documents give 135535 >> 16 = 2 blocks. Zero documents give zero blocks, so
  // any meta is then refused.
  const uint32_t num_blocks = static_cast<uint32_t>((uint64_t{num_docs} + kOptionalBlockDocs - 1) >> kOptionalBlockShift);
  std::vector<OptionalBlockMeta> blocks;
  uint32_t rows = 0;
  uint64_t offset = 0;
  for (uint32_t m = 0; m < num_metas; ++m) {
    const auto meta = static_cast<uint32_t>(load_le_bytes(metas.data() + m * kBlockMetaBytes, kBlockMetaBytes));
    const uint32_t block_id = meta & kInBlockMask;
    // The upper half stores the count minus one, so a full block of 65536 fits and an empty one
    // cannot be expressed.
    const uint32_t count = (meta >> 16) + 1;
    // A writer emits non-empty blocks in ascending order inside num_docs; anything else would
    // count rows that no document owns.
    if ((!blocks.empty() && block_id <= blocks.back().block_id) || block_id >= num_blocks) {
      return column_invalid(kBlockMetasOrderText);
    }
    // The layout is not stored but follows from the count. At most 65535 metas fit the trailer,
    // which keeps both the row total and the data offset within 32 bits.
    const OptionalBlockMeta block{block_id, count >= kDenseBlockMinDocs, count, rows, static_cast<uint32_t>(offset)};
    const uint64_t block_bytes = block.dense ? kDenseBlockBytes : uint64_t{count} * kSparseDocBytes;
    if (offset + block_bytes > block_data.len()) return column_invalid(kBlockDataText);
    TROVEX_RETURN_IF_ERROR(check_block(block_data.as_span().subspan(offset, block_bytes), block, block_id, num_docs));
    blocks.push_back(block);
    rows += count;
    offset += block_bytes;
  }
  return OptionalIndex(std::move(block_data), std::make_shared<const std::vector<OptionalBlockMeta>>(std::move(blocks)),
                       num_docs, rows);
}

// The three readers below do no bounds check; they rely on open having checked the block and on
// callers passing an entry or position inside it.
uint64_t OptionalIndex::dense_word(const OptionalBlockMeta& block, uint32_t entry) const {
  return load_le_bytes(block_data_.data() + block.data_offset + entry * kDenseEntryBytes, 8);
}

uint32_t OptionalIndex::dense_rank(const OptionalBlockMeta& block, uint32_t entry) const {
  return static_cast<uint32_t>(load_le_bytes(block_data_.data() + block.data_offset + entry * kDenseEntryBytes + 8, 2));
}

uint32_t OptionalIndex::sparse_doc(const OptionalBlockMeta& block, uint32_t i) const {
  return static_cast<uint32_t>(load_le_bytes(block_data_.data() + block.data_offset + i * kSparseDocBytes, 2));
}

uint32_t OptionalIndex::rank(uint32_t doc) const {
  if (doc >= num_docs_) return num_non_null_;
  // The first non-empty block at or after the document's; an empty block ranks as the next one.
  const uint32_t block_id = doc >> kOptionalBlockShift;
  auto it = std::lower_bound(blocks_->begin(), blocks_->end(), block_id,
                             [](const OptionalBlockMeta& b, uint32_t id) { return b.block_id < id; });
  if (it == blocks_->end()) return num_non_null_;
  if (it->block_id != block_id) return it->rows_before;
  const OptionalBlockMeta& block = *it;
  const uint32_t x = doc & kInBlockMask;
  if (block.dense) {
    const uint32_t entry = x / 64;
    // Masks off the document itself and those after it; at bit 0 the mask is 0. With all even
    // documents set, document 70 is bit 6 of entry 1: stored rank 32 plus bits 0, 2 and 4 gives
    // 35.
    const uint64_t below = dense_word(block, entry) & ((uint64_t{1} << (x % 64)) - 1);
    return block.rows_before + dense_rank(block, entry) + static_cast<uint32_t>(count_ones(below));
  }
  // If all values are smaller, lo ends at block.num_docs, which is the first row of the next
  // block.
  uint32_t lo = 0, hi = block.num_docs;  // first value >= x
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (sparse_doc(block, mid) < x) lo = mid + 1; else hi = mid;
  }
  return block.rows_before + lo;
}

uint32_t OptionalIndex::select_in_block(const OptionalBlockMeta& block, uint32_t j, uint32_t* hint) const {
  if (!block.dense) return sparse_doc(block, j);
  // Stops at the last entry whose rank is at most j, which passes over empty words: with ranks 0,
  // 2, 2, 5 and j = 2 it is entry 2. The hint moves forward only, so j must not decrease within a
  // block.
  uint32_t entry = *hint;
  while (entry + 1 < kDenseEntries && dense_rank(block, entry + 1) <= j) ++entry;
  *hint = entry;
  uint64_t word = dense_word(block, entry);
  // Each step clears the lowest set bit: 0b10110 with n = 1 becomes 0b10100, and the answer is bit
  // 2.
  for (uint32_t n = j - dense_rank(block, entry); n > 0; --n) word &= word - 1;
  return entry * 64 + static_cast<uint32_t>(std::countr_zero(word));
}

uint32_t OptionalIndex::select(uint32_t k) const {
  SelectCursor cursor(*this);
  return cursor.select(k);
}

OptionalIndex::SelectCursor::SelectCursor(const OptionalIndex& index) : index_(&index) {
  // Without blocks there is nothing to enter, and no k is valid for select.
  if (!index.blocks_->empty()) enter_block(0);
}

void OptionalIndex::SelectCursor::enter_block(size_t block) {
  const std::vector<OptionalBlockMeta>& blocks = *index_->blocks_;
  block_ = block;
  rows_before_ = blocks[block].rows_before;
  // UINT32_MAX lies above every valid row, so the cursor stays in the last block.
  next_block_rows_before_ = block + 1 < blocks.size() ? blocks[block + 1].rows_before : UINT32_MAX;
  block_first_doc_ = blocks[block].block_id << kOptionalBlockShift;
  // The hint is an entry of the previous block and would start the search too late here.
  entry_hint_ = 0;
}

uint32_t OptionalIndex::SelectCursor::select(uint32_t k) {
  const std::vector<OptionalBlockMeta>& blocks = *index_->blocks_;
  if (k >= next_block_rows_before_) {
    size_t next = block_ + 1;
    while (next < blocks.size() && blocks[next].rows_before <= k) ++next;
    // The scan ends one past the last block that starts at or before k. Kept blocks are non-empty,
    // so that block owns row k.
    enter_block(next - 1);
  }
  return block_first_doc_ + index_->select_in_block(blocks[block_], k - rows_before_, &entry_hint_);
}

}  // namespace trovex::columnar
