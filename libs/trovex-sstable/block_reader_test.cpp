/*
 * Tests the layers of table reading from the bottom up: LEB128 numbers, block frames, value
 * sections, then whole entries. Inputs are mostly hand-written bytes, so they pin the on-disk
 * layout itself, while the larger zstd blocks are compressed on the spot. Damaged input must come
 * back as an I/O error with an exact kind and message, which one shared helper checks.
 */
#include "trovex-sstable/block_reader.h"

#include <gtest/gtest.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <string>
#include <vector>

#include "trovex-sstable/entry_reader.h"
#include "trovex-sstable/leb128.h"
#include "trovex-sstable/sstable_error.h"
#include "trovex-sstable/testing/sstable_writer.h"
#include "trovex-sstable/value_reader.h"

namespace trovex::sstable {
namespace {

using testing::append_le;
using testing::frame_block;

std::vector<uint8_t> bytes(std::initializer_list<int> list) { return {list.begin(), list.end()}; }

std::string text(std::span<const uint8_t> b) { return {b.begin(), b.end()}; }

// A failed ASSERT leaves only this helper, which is enough to keep io_error() from being
// dereferenced for another kind of error; the calling test carries on.
void expect_io_error(const EngineError& error, IoErrorKind kind, const std::string& message) {
  ASSERT_EQ(error.kind(), EngineErrorKind::IoError) << error.debug();
  EXPECT_EQ(error.io_error()->kind(), kind) << error.debug();
  EXPECT_EQ(error.io_error()->message(), message);
}

// Each byte gives its low 7 bits, lowest group first, and a clear top bit ends the number: 0x80
// 0x01 is 0 + (1 << 7) = 128. Ten bytes fill all 64 bits, nine groups giving 63 and the last one
// bit 63. In the longest case 0x7F is the thirteenth byte and ends the number, so the 0x02 after
// it stays unread.
TEST(Leb128, ReadsGroupsLowFirstAndStopsAtTheEnd) {
  struct Case {
    std::vector<uint8_t> in;
    uint64_t value;
    size_t used;
  } cases[] = {
      {{}, 0, 0},
      {{0x05}, 5, 1},
      {{0x80, 0x01}, 128, 2},
      {{0x81}, 1, 1},  // cut mid-number: the bits read so far
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, UINT64_MAX, 10},
      // Groups past bit 63 are consumed and dropped.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x02}, UINT64_MAX, 13},
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    EXPECT_EQ(read_leb128(c.in, pos), c.value);
    EXPECT_EQ(pos, c.used);
  }
}

// The length includes the compression byte, so length 1 would be a block without content and ends
// the table just as 0 does. Bytes after such a marker must not be read as blocks. In the last case
// there is no marker, and the reader ends because nothing remains.
TEST(BlockFrameReader, ReadsStoredBlocksAndEndMarkers) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    std::vector<std::string> blocks;
  } cases[] = {
      {"empty", {}, {}},
      {"length 0 ends", bytes({0, 0, 0, 0, 2, 0, 'x'}), {}},
      {"length 1 ends", bytes({1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 'x'}), {}},
      {"stored, then end", bytes({3, 0, 0, 0, 0, 'a', 'b', 0, 0, 0, 0}), {"ab"}},
      {"any byte but 1 is stored", bytes({2, 0, 0, 0, 2, 'z', 3, 0, 0, 0, 0xFF, 'c', 'd'}), {"z", "cd"}},
  };
  for (const Case& c : cases) {
    BlockFrameReader reader(OwnedBytes::from_vector(c.in));
    std::vector<std::string> got;
    for (;;) {
      Result<bool> more = reader.read_block();
      ASSERT_TRUE(more.ok()) << c.name;
      if (!*more) break;
      // Copied out at once, because the next read reuses the buffer behind block().
      got.push_back(text(reader.block()));
    }
    EXPECT_EQ(got, c.blocks) << c.name;
  }
}

TEST(BlockFrameReader, RefusesCutBlocks) {
  struct Case {
    std::vector<uint8_t> in;
    const char* message;
  } cases[] = {
      {bytes({5, 0, 0}), kBlockLenText},
      {bytes({5, 0, 0, 0}), kBlockContentText},  // a length with no compression byte after it
      {bytes({5, 0, 0, 0, 0, 'a', 'b'}), kBlockContentText},
      {bytes({2, 0, 0, 0, 0, 'a', 7}), kBlockLenText},
  };
  for (const Case& c : cases) {
    BlockFrameReader reader(OwnedBytes::from_vector(c.in));
    Result<bool> more = reader.read_block();
    // Needed for the last case alone, where a whole block comes first and the single byte 7 after
    // it is too short for a length; the others fail on the first read.
    if (more.ok() && *more) more = reader.read_block();
    ASSERT_FALSE(more.ok());
    expect_io_error(more.error(), IoErrorKind::UnexpectedEof, c.message);
  }
}

std::vector<uint8_t> zstd_frame(const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out(ZSTD_compressBound(content.size()));
  // The buffer starts at zstd's worst-case size and is then cut to the size that ZSTD_compress
  // returns.
  out.resize(ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 1));
  return out;
}

std::vector<uint8_t> zstd_block(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> out;
  // One more than the frame, to count the compression byte: a 4-byte frame gets length 5.
  append_le(out, frame.size() + 1, 4);
  out.push_back(1);
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

TEST(BlockFrameReader, DecompressesZstdBlocksAndReusesItsBuffer) {
  // A 2 MiB block needs zstd's own bound: the fallback room would be too small for it.
  const std::vector<uint8_t> large(2u << 20, 'q');
  const std::vector<uint8_t> small = {'h', 'i'};
  std::vector<uint8_t> file = frame_block(large, true);
  const std::vector<uint8_t> second = frame_block(small, true);
  file.insert(file.end(), second.begin(), second.end());
  BlockFrameReader reader(OwnedBytes::from_vector(file));
  ASSERT_TRUE(*reader.read_block());
  EXPECT_EQ(reader.block().size(), large.size());
  EXPECT_EQ(reader.block()[12345], 'q');
  ASSERT_TRUE(*reader.read_block());
  // The buffer still has room for 2 MiB here, so this shows that the block's size follows the
  // decoded length and not the capacity.
  EXPECT_EQ(text(reader.block()), "hi");
  EXPECT_FALSE(*reader.read_block());
}

// The first input lacks zstd's magic number, and the second is that magic number with nothing
// after it. The third is a valid frame, so only the limit on room makes it fail.
TEST(BlockFrameReader, ZstdFailuresCarryZstdsErrorName) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    ZSTD_ErrorCode code;
  } cases[] = {
      {"not a frame", zstd_block(std::vector<uint8_t>(32, 0x41)), ZSTD_error_prefix_unknown},
      {"cut frame", zstd_block(bytes({0x28, 0xB5, 0x2F, 0xFD})), ZSTD_error_srcSize_wrong},
      // A bound above 64 MiB is not trusted: the block gets the 1 MiB fallback room, which a
      // 65 MiB block does not fit.
      {"bound above 64 MiB", zstd_block(zstd_frame(std::vector<uint8_t>(65u << 20, 0))), ZSTD_error_dstSize_tooSmall},
  };
  for (const Case& c : cases) {
    BlockFrameReader reader(OwnedBytes::from_vector(c.block));
    Result<bool> more = reader.read_block();
    ASSERT_FALSE(more.ok()) << c.name;
    expect_io_error(more.error(), IoErrorKind::Other, ZSTD_getErrorString(c.code));
  }
}

// The leading count covers the numbers, not the ranges: 3 numbers are one start and two lengths,
// so 10, 5, 7 give 10 to 15 and 15 to 22. The trailing 0xAA belongs to whatever follows the
// section, hence 4 bytes used. Loading again replaces the earlier ranges, and a count of 0 gives
// none.
TEST(ValueReaders, ByteRangesFollowEachOther) {
  RangeValueReader ranges;
  const std::vector<uint8_t> section = bytes({3, 10, 5, 7, 0xAA});
  Result<size_t> used = ranges.load(section);
  ASSERT_TRUE(used.ok());
  EXPECT_EQ(*used, 4u);
  ASSERT_EQ(ranges.count(), 2u);
  EXPECT_EQ(ranges.value(0), (ByteRange{10, 15}));
  EXPECT_EQ(ranges.value(1), (ByteRange{15, 22}));
  const std::vector<uint8_t> none = bytes({0, 9});
  ASSERT_EQ(*ranges.load(none), 1u);
  EXPECT_EQ(ranges.count(), 0u);
}

// Here the count is that of the blocks. One start, 4, is followed by a length and an ordinal delta
// per block: 4 + 10 = 14 ends the first and starts the second, and the ordinals add up as 7, then
// 7 + 3 = 10.
TEST(ValueReaders, BlockLocationsSumTheirOrdinalDeltas) {
  BlockLocationValueReader locations;
  const std::vector<uint8_t> section = bytes({2, 4, 10, 7, 20, 3});
  ASSERT_EQ(*locations.load(section), 6u);
  ASSERT_EQ(locations.count(), 2u);
  EXPECT_EQ(locations.value(0), (BlockLocation{4, 14, 7}));
  EXPECT_EQ(locations.value(1), (BlockLocation{14, 34, 10}));
}

// A number takes at least one byte, so a count can be refused by the bytes left. The first claims
// 4294967295 numbers with 2 bytes remaining; the second claims 3 blocks, which need 1 + 2 * 3 = 7
// numbers, with 5 remaining.
TEST(ValueReaders, RefuseCountsBeyondTheBlock) {
  RangeValueReader ranges;
  Result<size_t> r = ranges.load(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1, 2}));
  ASSERT_FALSE(r.ok());
  expect_io_error(r.error(), IoErrorKind::InvalidData, kValueCountText);
  BlockLocationValueReader locations;
  Result<size_t> l = locations.load(bytes({3, 0, 1, 1, 1, 1}));
  ASSERT_FALSE(l.ok());
  expect_io_error(l.error(), IoErrorKind::InvalidData, kValueCountText);
}

// Rebuilds full keys the way a caller must: cut the previous key to the kept length, then append
// the suffix. Results are dereferenced unchecked, so pass only well-formed content.
std::vector<std::string> keys_of(const std::vector<uint8_t>& content) {
  std::vector<uint8_t> file = frame_block(content, false);
  EntryReader<VoidValueReader> entries(OwnedBytes::from_vector(file));
  std::vector<std::string> keys;
  std::string key;
  while (*entries.advance()) {
    key.resize(entries.keep());
    key += text(entries.suffix());
    keys.push_back(key);
  }
  return keys;
}

TEST(EntryReader, DecodesHeaderNibblesAndTheEscape) {
  // 0x00: keep 0, add 0; 0x01 escapes to LEB128 keep and add even for keep 1, add 0.
  EXPECT_EQ(keys_of(bytes({0x00})), std::vector<std::string>{""});
  // The low nibble is keep and the high one add: 0x20 adds "ab", the escape keeps 1 and adds 0 for
  // "a", and 0x11 keeps 1 and adds "c" for "ac".
  EXPECT_EQ(keys_of(bytes({0x20, 'a', 'b', 0x01, 1, 0, 0x11, 'c'})), (std::vector<std::string>{"ab", "a", "ac"}));
  EXPECT_EQ(keys_of(bytes({0x01, 0, 2, 'x', 'y', 0x01, 0x02, 0x01, 'z'})), (std::vector<std::string>{"xy", "xyz"}));
}

// In the first case the previous key has 1 byte and 0x12 asks to keep 2. The escaped add decodes
// to 127 + (127 << 7) + (3 << 14) = 65535, far more than the single byte left.
TEST(EntryReader, RefusesDamagedEntries) {
  struct Case {
    const char* name;
    std::vector<uint8_t> content;
    const char* message;
  } cases[] = {
      {"keep past the previous key", bytes({0x10, 'a', 0x12, 'b'}), kKeepTooLongText},
      {"first key keeps bytes", bytes({0x12, 'a'}), kKeepTooLongText},
      {"suffix past the block", bytes({0x30, 'a'}), kSuffixPastBlockText},
      {"escaped add past the block", bytes({0x01, 0, 0xFF, 0xFF, 0x03, 'a'}), kSuffixPastBlockText},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = frame_block(c.content, false);
    EntryReader<VoidValueReader> entries(OwnedBytes::from_vector(file));
    Result<bool> more = entries.advance();
    while (more.ok() && *more) more = entries.advance();
    ASSERT_FALSE(more.ok()) << c.name;
    expect_io_error(more.error(), IoErrorKind::InvalidData, c.message);
  }
  // Two keys but one range.
  std::vector<uint8_t> file = frame_block(bytes({2, 0, 4, 0x10, 'a', 0x10, 'b'}), false);
  // The value section 2, 0, 4 holds two numbers and so one range, which the key "a" uses up; "b"
  // is well formed but finds no value.
  EntryReader<RangeValueReader> entries(OwnedBytes::from_vector(file));
  ASSERT_TRUE(*entries.advance());
  Result<bool> second = entries.advance();
  ASSERT_FALSE(second.ok());
  expect_io_error(second.error(), IoErrorKind::InvalidData, kMissingValueText);
}

}  // namespace
}  // namespace trovex::sstable
