/*
 * Builds small tables in memory, opens them through the dictionary and checks what the block index
 * answers by key, by ordinal and by block id. Well-formed tables go straight from the fixture
 * writer to the queries. For damage, V3Region takes a written V3 file apart, a test alters one
 * part, and file() joins the parts into a file that still opens, so the damage has to show in a
 * query. Expected errors are matched by their exact text.
 */
#include "trovex-sstable/sstable_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trovex-sstable/dictionary.h"
#include "trovex-sstable/sstable_error.h"
#include "trovex-sstable/sstable_format.h"
#include "trovex-sstable/testing/sstable_writer.h"

namespace trovex::sstable {
namespace {

using testing::append_le;
using testing::SSTableWriter;
using testing::SSTableWriterOptions;

using Dictionary = SSTableDictionary<VoidValueReader>;

Dictionary open_ok(const std::vector<uint8_t>& file) {
  Result<Dictionary> dictionary = Dictionary::open_bytes(OwnedBytes::from_vector(file));
  EXPECT_TRUE(dictionary.ok()) << dictionary.error().debug();
  return std::move(dictionary).value();
}

// A query error fails the test here and also comes back as nullopt, so a test that expects nullopt
// still cannot pass on an error.
std::optional<BlockLocation> location(const SSTableIndex& index, uint64_t block) {
  Result<std::optional<BlockLocation>> r = index.block_location(block);
  EXPECT_TRUE(r.ok()) << r.error().debug();
  return r.ok() ? *r : std::nullopt;
}

// The zero padding makes byte order equal numeric order, which the writer insists on. It holds
// below one million keys: "k1000000" would sort before "k999999" and abort the writer.
std::vector<uint8_t> table_of(size_t keys, SSTableWriterOptions options) {
  SSTableWriter writer(options);
  for (size_t i = 0; i < keys; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%06zu", i);
    writer.add(key);
  }
  return writer.finish();
}

// The index region of a V3 table written by the fixture: [fst | u64 m | metas | residuals | u64 n].
struct V3Region {
  std::vector<uint8_t> data;  // data area
  std::vector<uint8_t> fst;
  std::vector<uint8_t> metas;
  std::vector<uint8_t> residuals;
  uint64_t term_count;

  // Works from the end of the file, because the Fst length is the last number before the footer.
  // That length leads to m, and m splits the metas from the residuals.
  static V3Region of(const std::vector<uint8_t>& file) {
    V3Region r;
    auto u64_at = [&](size_t at) {
      uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = v << 8 | file[at + i];
      return v;
    };
    const size_t footer = file.size() - kFooterBytes;
    const uint64_t index_offset = u64_at(footer);
    r.term_count = u64_at(footer + 8);
    const uint64_t fst_len = u64_at(footer - 8);
    const uint64_t m = u64_at(index_offset + fst_len);
    r.data.assign(file.begin(), file.begin() + index_offset);
    r.fst.assign(file.begin() + index_offset, file.begin() + index_offset + fst_len);
    const size_t metas_at = index_offset + fst_len + 8;
    r.metas.assign(file.begin() + metas_at, file.begin() + metas_at + m);
    r.residuals.assign(file.begin() + metas_at + m, file.begin() + footer - 8);
    return r;
  }

  // Both length fields are taken from the vectors as they are now, so a shortened part still
  // agrees with its stored length. The residuals have no length of their own: they are whatever
  // lies between the metas and the Fst length.
  std::vector<uint8_t> file() const {
    std::vector<uint8_t> out = data;
    out.insert(out.end(), fst.begin(), fst.end());
    append_le(out, metas.size(), 8);
    out.insert(out.end(), metas.begin(), metas.end());
    out.insert(out.end(), residuals.begin(), residuals.end());
    append_le(out, fst.size(), 8);
    append_le(out, data.size(), 8);
    append_le(out, term_count, 8);
    append_le(out, 3, 4);
    return out;
  }
};

TEST(SSTableIndex, V2WithoutBlocksFindsNothing) {
  const Dictionary dictionary = open_ok(SSTableWriter({.version = 2}).finish());
  const SSTableIndex& index = dictionary.index();
  EXPECT_EQ(index.form(), SSTableIndex::Form::V2);
  EXPECT_EQ(*index.block_for_key(testing::key_bytes("a")), std::nullopt);
  // kNoBlock is an answer, not an error, and a caller may pass it on to block_location, which must
  // then find nothing.
  EXPECT_EQ(*index.block_for_ordinal(0), kNoBlock);
  EXPECT_EQ(location(index, kNoBlock), std::nullopt);
}

TEST(SSTableIndex, V3RegionEndingInZeroIsEmptyWhateverPrecedes) {
  // Four zero bytes of data area, four arbitrary index bytes, then an Fst length of 0. The footer
  // gives index offset 4, no terms and version 3.
  std::vector<uint8_t> file = {0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF};
  append_le(file, 0, 8);
  append_le(file, 4, 8);
  append_le(file, 0, 8);
  append_le(file, 3, 4);
  const Dictionary dictionary = open_ok(file);
  EXPECT_EQ(dictionary.index().form(), SSTableIndex::Form::EmptyV3);
  // This form has a single block, so any id, even 99, gets the whole data area: from 0 to the
  // index offset 4.
  EXPECT_EQ(location(dictionary.index(), 99), (BlockLocation{0, 4, 0}));
  EXPECT_EQ(*dictionary.index().block_for_ordinal(7), 0u);
}

TEST(SSTableIndex, V3GroupBoundsAndSingleBlockGroups) {
  // 130 blocks of one key: group 0 holds blocks 0 .. 127, group 1 blocks 128 and 129.
  const Dictionary many = open_ok(table_of(130, {.version = 3, .keys_per_block = 1}));
  const SSTableIndex& index = many.index();
  ASSERT_EQ(index.form(), SSTableIndex::Form::V3);
  // Group 1 has block_count 1, so its last valid id is 128 + 1 = 129.
  EXPECT_NE(location(index, 129), std::nullopt);
  EXPECT_EQ(location(index, 130), std::nullopt);  // past the second group's block_count
  EXPECT_EQ(location(index, 256), std::nullopt);  // no third group
  EXPECT_EQ(location(index, 128)->first_term_ordinal, 128u);
  // The two sides come from different groups: the end of block 127 is the extra last residual of
  // group 0, the start of block 128 is the ref_start of group 1.
  EXPECT_EQ(location(index, 127)->end, location(index, 128)->start);
  // One block: block_count 0, only the end residual.
  const Dictionary one = open_ok(table_of(3, {.version = 3, .keys_per_block = 8}));
  const std::optional<BlockLocation> only = location(one.index(), 0);
  ASSERT_NE(only, std::nullopt);
  EXPECT_EQ(only->start, 0u);
  EXPECT_EQ(only->first_term_ordinal, 0u);
  EXPECT_EQ(location(one.index(), 1), std::nullopt);
  EXPECT_EQ(*one.index().block_for_ordinal(2), 0u);
}

TEST(SSTableIndex, V3RefusesDamagedGroups) {
  const V3Region good = V3Region::of(table_of(40, {.version = 3, .keys_per_block = 4}));
  {
    V3Region cut = good;
    cut.metas.resize(35);  // the only meta cut short
    const Dictionary dictionary = open_ok(cut.file());
    // With 35 of 36 bytes there is no complete meta. Looking up an id then finds no block, while
    // looking up an ordinal has to report an error.
    EXPECT_EQ(location(dictionary.index(), 0), std::nullopt);
    EXPECT_EQ(location(dictionary.index(), 3), std::nullopt);
    Result<uint64_t> block = dictionary.index().block_for_ordinal(5);
    ASSERT_FALSE(block.ok());
    EXPECT_EQ(block.error().io_error()->message(), kGroupMetaText);
  }
  {
    V3Region wide = good;
    // 57 is one more than the widest residual allowed. Bytes 32 and 33 of a meta are the two
    // widths, after three u64 and two u32 fields.
    wide.metas[33] = 57;  // start_bits
    const Dictionary dictionary = open_ok(wide.file());
    // Ordinal 0 is the group's own reference and needs no residual, yet the width error must come
    // for it too.
    for (Result<uint64_t> r : {dictionary.index().block_for_ordinal(5), dictionary.index().block_for_ordinal(0)}) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().io_error()->message(), kResidualWidthText);
    }
    Result<std::optional<BlockLocation>> r = dictionary.index().block_location(2);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().io_error()->message(), kResidualWidthText);
  }
  {
    V3Region cut = good;
    // Ten blocks store ten starts or ends and nine ordinals of at least one bit each, so at least
    // 19 bits are needed and one byte cannot hold them.
    cut.residuals.resize(1);  // the group's residuals cut short
    const Dictionary dictionary = open_ok(cut.file());
    EXPECT_EQ(location(dictionary.index(), 9), std::nullopt);
    Result<uint64_t> block = dictionary.index().block_for_ordinal(39);
    ASSERT_FALSE(block.ok());
    EXPECT_EQ(block.error().io_error()->message(), kResidualsCutText);
  }
  {
    V3Region offset = good;
    offset.metas[0] = 0xFF;  // data_offset past the residuals
    const Dictionary dictionary = open_ok(offset.file());
    // Here the id lookup is an error too, unlike the shortened residuals above, where it finds no
    // block.
    Result<std::optional<BlockLocation>> r = dictionary.index().block_location(1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().io_error()->message(), kResidualsCutText);
  }
}

TEST(SSTableIndex, V3ResidualBiasHoldsForEveryWidth) {
  // residual_bias is 2^((bits - 1) mod 64): 2^63 for width 0, never a shift by 64.
  EXPECT_EQ(residual_bias(0), uint64_t{1} << 63);
  EXPECT_EQ(residual_bias(1), 1u);
  EXPECT_EQ(residual_bias(56), uint64_t{1} << 55);
  EXPECT_EQ(residual_bias(64), uint64_t{1} << 63);
  // Widths of 0 read no bits and leave the 2^63 bias: the decoder must wrap, not shift by 64.
  V3Region region = V3Region::of(table_of(4, {.version = 3, .keys_per_block = 2}));
  const uint64_t half = uint64_t{1} << 63;
  std::vector<uint8_t> meta;
  append_le(meta, 0, 8);          // data_offset
  append_le(meta, half + 10, 8);  // ref_start
  append_le(meta, 0, 8);          // ref_first_term_ordinal
  append_le(meta, 5, 4);          // start_slope
  append_le(meta, 2, 4);          // ordinal_slope
  meta.push_back(0);              // ordinal_bits
  meta.push_back(0);              // start_bits
  append_le(meta, 1, 2);          // block_count
  region.metas = meta;
  const Dictionary rewritten = open_ok(region.file());
  // With no residual bits, block 0 ends at (half + 10) + 1 * 5 - half = 15, while its start is
  // ref_start unchanged. Block 1 ends at (half + 10) + 2 * 5 - half = 20, and its ordinal 0 + 1 *
  // 2 - half wraps around.
  EXPECT_EQ(location(rewritten.index(), 0), (BlockLocation{half + 10, 15, 0}));
  EXPECT_EQ(location(rewritten.index(), 1), (BlockLocation{15, 20, 2 - half}));
}

}  // namespace
}  // namespace trovex::sstable
