/*
 * Checks the dictionary against tables built in memory by SSTableWriter. Lookups and streams are
 * compared with answers written out by hand and, for random keys, with a std::map that plays the
 * part of the table. The damage tests patch a few bytes of a finished file and expect a given
 * error kind and text, either when the table opens or when a stream reaches the bad block. The
 * helpers unwrap results and record failures, so the tests compare plain values.
 */
#include "trovex-sstable/dictionary.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "trovex-sstable/sstable_error.h"
#include "trovex-sstable/testing/sstable_writer.h"

namespace trovex::sstable {
namespace {

using testing::append_le;
using testing::key_bytes;
using testing::SSTableWriter;
using testing::SSTableWriterOptions;

using Dictionary = SSTableDictionary<VoidValueReader>;

// The ASSERT stops this helper before io_error() is dereferenced for an error of another kind. It
// returns from the helper only, so the calling test goes on.
void expect_io_error(const EngineError& error, IoErrorKind kind, const std::string& message) {
  ASSERT_EQ(error.kind(), EngineErrorKind::IoError) << error.debug();
  EXPECT_EQ(error.io_error()->kind(), kind) << error.debug();
  EXPECT_EQ(error.io_error()->message(), message);
}

// Reads eight little-endian bytes from the highest down, so bytes 04 00 00 00 00 00 00 00 give 4.
// The caller must leave eight bytes after `at`.
uint64_t u64_at(const std::vector<uint8_t>& file, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | file[at + i];
  return v;
}

Dictionary open_ok(const std::vector<uint8_t>& file) {
  Result<Dictionary> dictionary = Dictionary::open_bytes(OwnedBytes::from_vector(file));
  EXPECT_TRUE(dictionary.ok()) << dictionary.error().debug();
  return std::move(dictionary).value();
}

// A failed lookup is recorded and answered with the default OrdinalHit, which equals next(0). A
// loop over many keys therefore continues after the failure.
OrdinalHit hit(const Dictionary& dictionary, std::string_view key) {
  Result<OrdinalHit> r = dictionary.ordinal_or_next(key_bytes(key));
  EXPECT_TRUE(r.ok()) << r.error().debug();
  return r.ok() ? *r : OrdinalHit{};
}

// The two vectors run in parallel: ordinals[i] belongs to keys[i]. The defaulted equality compares
// both, so a right key with a wrong ordinal still fails.
struct Streamed {
  std::vector<std::string> keys;
  std::vector<uint64_t> ordinals;
  friend bool operator==(const Streamed&, const Streamed&) = default;
};

Streamed stream(const Dictionary& dictionary, KeyBound lower, KeyBound upper) {
  Streamed out;
  auto streamer = dictionary.range_stream(std::move(lower), std::move(upper));
  EXPECT_TRUE(streamer.ok()) << streamer.error().debug();
  if (!streamer.ok()) return out;
  // The streamer starts before the first key, so advance() has to come first. The key is copied
  // out because key() views a buffer that the next advance() rewrites.
  while (streamer->advance()) {
    out.keys.emplace_back(streamer->key().begin(), streamer->key().end());
    out.ordinals.push_back(streamer->term_ordinal());
  }
  // advance() answers false both at the end of a range and on a damaged block; only error() tells
  // the two apart.
  EXPECT_FALSE(streamer->error().has_value());
  return out;
}

KeyBound included(std::string_view k) { return KeyBound::included(key_bytes(k)); }
KeyBound excluded(std::string_view k) { return KeyBound::excluded(key_bytes(k)); }

// The size adds up as 4 bytes of end marker, 8 of Fst length and 20 of footer.
TEST(SSTableDictionary, EmptyColumnListTableIs32Bytes) {
  const std::vector<uint8_t> file = SSTableWriter().finish();
  std::vector<uint8_t> expected = {0, 0, 0, 0};
  append_le(expected, 0, 8);  // Fst length 0: EmptyV3
  append_le(expected, 4, 8);  // index_offset
  append_le(expected, 0, 8);  // term_count
  append_le(expected, 3, 4);  // version
  ASSERT_EQ(file, expected);
  ASSERT_EQ(file.size(), 32u);
  const Dictionary dictionary = open_ok(file);
  EXPECT_EQ(dictionary.index().form(), SSTableIndex::Form::EmptyV3);
  EXPECT_EQ(dictionary.term_count(), 0u);
  for (const char* key : {"", "a", "zzz"}) {
    // This form names block 0 for any key, so a lookup does read the data area. It finds the end
    // marker there and answers next(0), not the UINT64_MAX that stands for no block.
    EXPECT_EQ(*dictionary.index().block_for_key(key_bytes(key)), 0u);
    EXPECT_EQ(hit(dictionary, key), OrdinalHit::next(0)) << key;
  }
  EXPECT_EQ(stream(dictionary, KeyBound::unbounded(), KeyBound::unbounded()), Streamed{});
  EXPECT_EQ(stream(dictionary, included("a"), excluded("b")), Streamed{});
}

// Keys that are prefixes of each other exercise the comparison of kept bytes with matched bytes.
// When the three keys share a block, "abcz" matches 2 bytes at "ab" and 3 at "abc"; "abd" keeps
// only 2, which is fewer than 3, so it is the next greater key and the answer is next(2).
TEST(SSTableDictionary, OrdinalOrNextOnPrefixKeys) {
  for (uint32_t version : {2u, 3u}) {
    const Dictionary dictionary = open_ok(SSTableWriter({.version = version}).add("ab").add("abc").add("abd").finish());
    const struct {
      const char* key;
      OrdinalHit expected;
    } cases[] = {
        {"abc", OrdinalHit::exact(1)}, {"abcz", OrdinalHit::next(2)}, {"a", OrdinalHit::next(0)},
        {"ab", OrdinalHit::exact(0)},  {"abd", OrdinalHit::exact(2)}, {"", OrdinalHit::next(0)},
        // Past the last block's index key (its last key): no block can hold it.
        {"abe", OrdinalHit::next(UINT64_MAX)},
    };
    for (const auto& c : cases) EXPECT_EQ(hit(dictionary, c.key), c.expected) << c.key << " v" << version;
  }
}

TEST(SSTableDictionary, OpenRefusesDamagedFootersAndIndexes) {
  const std::vector<uint8_t> v3 = SSTableWriter({.version = 3, .keys_per_block = 2}).add("a").add("b").add("c").finish();
  const std::vector<uint8_t> v2 = SSTableWriter({.version = 2, .keys_per_block = 2}).add("a").add("b").add("c").finish();
  // The footer takes the last 20 bytes and begins with index_offset. The u64 just before it is the
  // Fst length, which one case below overwrites.
  const size_t v3_footer = v3.size() - 20;
  // The file is taken by value, so each case damages its own copy. The patch overwrites bytes in
  // place and must fit between `at` and the end of the file.
  auto with = [](std::vector<uint8_t> file, size_t at, std::vector<uint8_t> patch) {
    std::copy(patch.begin(), patch.end(), file.begin() + at);
    return file;
  };
  auto le64 = [](uint64_t v) {
    std::vector<uint8_t> out;
    append_le(out, v, 8);
    return out;
  };
  std::vector<uint8_t> short_region = {0, 0, 0, 0, 0, 0, 0};  // data area, then a 3-byte index region
  append_le(short_region, 4, 8);
  append_le(short_region, 0, 8);
  append_le(short_region, 3, 4);
  // The index region starts with the Fst, so this offset is where the last case damages it.
  const uint64_t v3_index_offset = u64_at(v3, v3_footer);
  // Each row names the expected kind as well as the text, because an unsupported version is
  // reported as Other while the damaged bytes are InvalidData.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    IoErrorKind kind;
    std::string message;
  } cases[] = {
      {"shorter than the footer", std::vector<uint8_t>(19, 0), IoErrorKind::InvalidData, kSliceEndText},
      {"version 4", with(v3, v3.size() - 4, {4, 0, 0, 0}), IoErrorKind::Other,
       "Unsupported sstable version, expected one of [2, 3], found 4"},
      {"index offset past the file", with(v3, v3_footer, le64(v3.size())), IoErrorKind::InvalidData, kSliceEndText},
      {"V3 region under 8 bytes", short_region, IoErrorKind::InvalidData, kSplitMidText},
      {"Fst length past the region", with(v3, v3_footer - 8, le64(1000)), IoErrorKind::InvalidData, kSplitMidText},
      {"V2 index block cut", with(v2, u64_at(v2, v2.size() - 20), {0x7F, 0, 0, 0}), IoErrorKind::InvalidData,
       kCorruptionText},
      {"V3 Fst damaged", with(v3, v3_index_offset, le64(9)), IoErrorKind::InvalidData, kCorruptionText},
  };
  for (const auto& c : cases) {
    Result<Dictionary> dictionary = Dictionary::open_bytes(OwnedBytes::from_vector(c.file));
    // error() may be read only once the open is known to have failed, so a case that opens ends
    // the test here.
    ASSERT_FALSE(dictionary.ok()) << c.name;
    expect_io_error(dictionary.error(), c.kind, c.message);
  }
}

TEST(SSTableDictionary, GroupMetaLengthPastTheRegionIsRefused) {
  std::vector<uint8_t> file = SSTableWriter({.version = 3}).add("a").add("b").finish();
  // Read the Fst length, then overwrite m (the u64 after the Fst) with something too large.
  const size_t footer = file.size() - 20;
  const uint64_t fst_len = u64_at(file, footer - 8);
  const uint64_t index_offset = u64_at(file, footer);
  // Eight 0xFF bytes make the length UINT64_MAX. The loader compares it with the bytes left
  // instead of adding it to an offset, so it cannot wrap around to a small number.
  for (int i = 0; i < 8; ++i) file[index_offset + fst_len + i] = 0xFF;
  Result<Dictionary> dictionary = Dictionary::open_bytes(OwnedBytes::from_vector(file));
  ASSERT_FALSE(dictionary.ok());
  expect_io_error(dictionary.error(), IoErrorKind::InvalidData, kSplitMidText);
}

// The blocks are a b, c d and e, so some bounds fall inside a block. Reading still starts at the
// block's first key, and skipped keys advance the ordinal: after excluding "b", the stream passes
// a as 0 and b as 1 and then yields c as 2.
TEST(SSTableDictionary, StreamBoundsAtStoredKeys) {
  const Dictionary dictionary =
      open_ok(SSTableWriter({.keys_per_block = 2}).add("a").add("b").add("c").add("d").add("e").finish());
  EXPECT_EQ(stream(dictionary, excluded("b"), KeyBound::unbounded()), (Streamed{{"c", "d", "e"}, {2, 3, 4}}));
  EXPECT_EQ(stream(dictionary, included("b"), excluded("d")), (Streamed{{"b", "c"}, {1, 2}}));
  EXPECT_EQ(stream(dictionary, KeyBound::unbounded(), included("c")), (Streamed{{"a", "b", "c"}, {0, 1, 2}}));
}

TEST(SSTableDictionary, StreamerKeepsTheBlockErrorThatEndedIt) {
  std::vector<uint8_t> file = SSTableWriter({.keys_per_block = 1}).add("a").add("b").finish();
  // The first block takes 7 bytes: 4 of length, 1 of compression, the key header and "a". The
  // second block's header is thus at 7 + 5 = 12. In 0x50 the low nibble keeps 0 bytes and the high
  // nibble announces 5, but one byte is left.
  file[12] = 0x50;  // the second block's key header now claims a five-byte suffix
  const Dictionary dictionary = open_ok(file);
  auto streamer = dictionary.range_stream(KeyBound::unbounded(), KeyBound::unbounded());
  ASSERT_TRUE(streamer.ok());
  EXPECT_TRUE(streamer->advance());
  EXPECT_FALSE(streamer->advance());
  ASSERT_TRUE(streamer->error().has_value());
  expect_io_error(*streamer->error(), IoErrorKind::InvalidData, kSuffixPastBlockText);
  // Once ended, the streamer stays ended and does not go back to the reader after its error.
  EXPECT_FALSE(streamer->advance());
}

// The reference answers, from a std::map of key to ordinal.
OrdinalHit expected_hit(const std::map<std::string, uint64_t>& keys, const std::string& key) {
  // std::string orders char as unsigned bytes, so 0xFF sorts after the letters here, as it must in
  // the table.
  const auto it = keys.lower_bound(key);
  if (it == keys.end()) return OrdinalHit::next(UINT64_MAX);  // past the last index key
  return it->first == key ? OrdinalHit::exact(it->second) : OrdinalHit::next(it->second);
}

Streamed expected_stream(const std::map<std::string, uint64_t>& keys, const KeyBound& lower, const KeyBound& upper) {
  Streamed out;
  // Keys below the lower bound are skipped and the first key above the upper bound ends the loop,
  // which works because the map is ordered. Ordinals come from the map, so they count from the
  // start of the table and not of the range.
  for (const auto& [key, ordinal] : keys) {
    const std::string lo(lower.value.begin(), lower.value.end());
    const std::string hi(upper.value.begin(), upper.value.end());
    if (lower.kind == KeyBound::Kind::Included && key < lo) continue;
    if (lower.kind == KeyBound::Kind::Excluded && key <= lo) continue;
    if (upper.kind == KeyBound::Kind::Included && key > hi) break;
    if (upper.kind == KeyBound::Kind::Excluded && key >= hi) break;
    out.keys.push_back(key);
    out.ordinals.push_back(ordinal);
  }
  return out;
}

std::string random_key(std::mt19937_64& rng) {
  // A small alphabet with 0x00 and 0xFF makes shared prefixes, prefix keys and long suffixes common.
  static const char alphabet[] = {'\0', 'a', 'b', 'c', '\xFF'};
  // Lengths run from 0 to 23, so the empty key occurs too. A suffix of 16 bytes or more does not
  // fit the 4-bit field of a key header and needs the LEB128 escape.
  std::string key(rng() % 24, '\0');
  for (char& c : key) c = alphabet[rng() % sizeof alphabet];
  return key;
}

KeyBound random_bound(std::mt19937_64& rng, const std::string& key) {
  switch (rng() % 3) {
    case 0: return KeyBound::included(key_bytes(key));
    case 1: return KeyBound::excluded(key_bytes(key));
    default: return KeyBound::unbounded();
  }
}

TEST(SSTableDictionary, AgreesWithAnOrderedMap) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937_64 rng(23);
  for (uint32_t version : {2u, 3u}) {
    for (bool zstd : {false, true}) {
      for (size_t keys_per_block : {1u, 3u, 7u}) {
        std::map<std::string, uint64_t> keys;
        // Enough blocks for three V3 groups and several V2 index blocks.
        while (keys.size() < std::min<size_t>(300 * keys_per_block, 900)) keys.emplace(random_key(rng), 0);
        // One or three keys per block give 300 blocks, which is three groups of at most 128. Seven
        // per block put 900 keys in 129 blocks, so the second group holds a single block. With 50
        // entries per index block, 300 blocks need six of them in version 2.
        SSTableWriter writer({.version = version, .keys_per_block = keys_per_block, .zstd = zstd,
                              .index_entries_per_block = 50});
        uint64_t ordinal = 0;
        // Ordinals can be given out only once the map is complete, since a later key could sort
        // before earlier ones. The same pass hands the keys to the writer in order.
        for (auto& [key, o] : keys) {
          o = ordinal++;
          writer.add(key_bytes(key));
        }
        const Dictionary dictionary = open_ok(writer.finish());
        ASSERT_EQ(dictionary.term_count(), keys.size());
        const std::string label = "v" + std::to_string(version) + (zstd ? " zstd" : "") + " per block " +
                                  std::to_string(keys_per_block);
        for (const auto& [key, o] : keys) ASSERT_EQ(hit(dictionary, key), OrdinalHit::exact(o)) << label;
        // Random probes may or may not be stored; the map answers both cases, including keys
        // greater than the last one.
        for (int probe = 0; probe < 400; ++probe) {
          const std::string key = random_key(rng);
          ASSERT_EQ(hit(dictionary, key), expected_hit(keys, key)) << label;
        }
        // Each ordinal's block begins at or before it and the next block begins after it.
        const uint64_t blocks = (keys.size() + keys_per_block - 1) / keys_per_block;
        for (uint64_t o = 0; o < keys.size(); ++o) {
          const uint64_t block = *dictionary.index().block_for_ordinal(o);
          ASSERT_EQ(block, o / keys_per_block) << label;
          // With seven keys per block, ordinal 899 is in block 128, whose first ordinal is 896.
          ASSERT_EQ((*dictionary.index().block_location(block))->first_term_ordinal, block * keys_per_block);
        }
        // The id one past the last block must have no location, even where its group has room for
        // more blocks.
        EXPECT_EQ(*dictionary.index().block_location(blocks), std::nullopt) << label;
        // The bounds are drawn independently, so the lower one may lie above the upper one; such a
        // range must stream nothing and report no error.
        for (int probe = 0; probe < 60; ++probe) {
          const KeyBound lower = random_bound(rng, random_key(rng));
          const KeyBound upper = random_bound(rng, random_key(rng));
          ASSERT_EQ(stream(dictionary, lower, upper), expected_stream(keys, lower, upper)) << label;
        }
        ASSERT_EQ(stream(dictionary, KeyBound::unbounded(), KeyBound::unbounded()).keys.size(), keys.size());
      }
    }
  }
}

}  // namespace
}  // namespace trovex::sstable
