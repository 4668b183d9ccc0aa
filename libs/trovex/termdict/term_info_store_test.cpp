/*
 * Checks the term info store by writing it in memory and reading it back, by comparing small
 * stores with hand-computed bytes, and by damaging single fields of a sound store. Random terms
 * come from seeded generators, so a failure repeats on the next run. Since the store keeps only
 * starts for most terms, read results are compared with an adjusted expectation rather than with
 * the input itself. The 28-byte record is also tested by itself.
 */
#include "trovex/termdict/term_info_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "trovex/termdict/term_dictionary_format.h"

namespace trovex {
namespace {

std::vector<uint8_t> serialize(const std::vector<TermInfo>& infos) {
  TermInfoStoreWriter writer;
  for (const TermInfo& info : infos) writer.write_term_info(info);
  std::vector<uint8_t> out;
  const uint64_t written = writer.serialize(out);
  EXPECT_EQ(written, out.size());
  return out;
}

TermInfoStore open_store(std::vector<uint8_t> bytes) {
  Result<TermInfoStore> store = TermInfoStore::open(FileSlice(OwnedBytes::from_vector(std::move(bytes))));
  EXPECT_TRUE(store.ok());
  return std::move(store).value();
}

enum class Widths { Zero, Mixed, Wide };

// Terms whose spans follow each other, except that in the wide form each block's last term sits so
// that the block's closing values take exactly 56 bits.
std::vector<TermInfo> make_terms(size_t n, Widths widths, std::mt19937_64& rng) {
  std::vector<TermInfo> infos(n);
  uint64_t postings = 1000, positions = 5;
  for (size_t j = 0; j < n; ++j) {
    TermInfo& info = infos[j];
    if (widths == Widths::Zero) {
      // Identical empty spans and a zero doc_freq make all three widths 0, so a block has a meta
      // but no packed bytes at all.
      info = {0, {7, 7}, {3, 3}};
      continue;
    }
    info.doc_freq = static_cast<uint32_t>(widths == Widths::Wide ? rng() : rng() % 1000);
    // The last term of the whole list also closes a block, even a partly filled one.
    const bool block_last = j % kTermInfoBlockTerms == kTermInfoBlockTerms - 1 || j == n - 1;
    const bool block_first = j % kTermInfoBlockTerms == 0;
    // A term alone in its block has no earlier base to measure from, so it takes the ordinary
    // branch.
    if (widths == Widths::Wide && block_last && !block_first) {
      const TermInfo& base = infos[j - j % kTermInfoBlockTerms];
      // The largest 56-bit value. The last term ends exactly this far from its base, which gives
      // the widest closing values the reader accepts.
      const uint64_t top = (uint64_t{1} << 56) - 1;
      info.postings_span = {base.postings_span.start + top - 9, base.postings_span.start + top};
      info.positions_span = {base.positions_span.start + top - 4, base.positions_span.start + top};
    } else {
      info.postings_span = {postings, postings + rng() % 5000};
      info.positions_span = {positions, positions + rng() % 300};
    }
    postings = info.postings_span.end;
    positions = info.positions_span.end;
  }
  return infos;
}

// What the store gives back: a block's first term as written; any other term's spans end where the
// next term's begin, the block's last term at its own end.
TermInfo expected_read(const std::vector<TermInfo>& infos, size_t j) {
  TermInfo info = infos[j];
  const bool block_last = j % kTermInfoBlockTerms == kTermInfoBlockTerms - 1 || j == infos.size() - 1;
  // The first term keeps its own end because the base is stored whole. For the others the end
  // changes only where spans leave a gap, as before the far-off last term of a wide block.
  if (j % kTermInfoBlockTerms != 0 && !block_last) {
    info.postings_span.end = infos[j + 1].postings_span.start;
    info.positions_span.end = infos[j + 1].positions_span.start;
  }
  return info;
}

TEST(TermInfoStore, RoundTripsAcrossBlockBoundaries) {
  std::mt19937_64 rng(3);
  // The sizes cover a lone base, a block one short of full, an exactly full block, and one or two
  // full blocks followed by a block holding a single term.
  for (size_t n : {1u, 255u, 256u, 257u, 513u}) {
    for (Widths widths : {Widths::Zero, Widths::Mixed, Widths::Wide}) {
      const std::vector<TermInfo> infos = make_terms(n, widths, rng);
      TermInfoStore store = open_store(serialize(infos));
      ASSERT_EQ(store.num_terms(), n);
      for (size_t j = 0; j < n; ++j) {
        Result<TermInfo> got = store.get(j);
        ASSERT_TRUE(got.ok()) << n << " " << j << " " << got.error().display();
        ASSERT_EQ(*got, expected_read(infos, j)) << "n " << n << " ordinal " << j;
      }
    }
  }
}

TEST(TermInfoStore, LayoutOfSmallStores) {
  EXPECT_EQ(serialize({}), std::vector<uint8_t>(16, 0));
  TermInfoStore empty = open_store(std::vector<uint8_t>(16, 0));
  EXPECT_EQ(empty.num_terms(), 0u);

  // Two terms: one entry of P + Q + D bits and the closing pair.
  const std::vector<uint8_t> two = serialize({{5, {10, 13}, {0, 2}}, {9, {13, 20}, {2, 3}}});
  // The packed part is one entry of 4 + 2 + 4 = 10 bits plus a closing pair of 4 + 2 = 6 bits, 16
  // bits or 2 bytes in all.
  ASSERT_EQ(two.size(), 16u + 39 + 2);
  EXPECT_EQ(two[0], 39);                                // block-meta length
  EXPECT_EQ(two[8], 2);                                 // num_terms
  EXPECT_EQ(two[16 + 36], 4);                           // D: width of 9
  EXPECT_EQ(two[16 + 37], 4);                           // P: width of 20 - 10
  EXPECT_EQ(two[16 + 38], 2);                           // Q: width of 3 - 0
  // entry: postings 3, positions 2, doc_freq 9; closing: 10, 3.
  const uint64_t stream = 3 | 2u << 4 | 9u << 6 | 10u << 10 | 3u << 14;
  // The packed bytes start at 16 + 39 = 55. The stream is 60003, or 0xEA63, so the bytes are 0x63
  // and 0xEA, with doc_freq 9 in bits 6 to 9 crossing from one to the other.
  EXPECT_EQ(two[55], stream & 0xFF);
  EXPECT_EQ(two[56], stream >> 8);

  // One term: D = 0, no entries, (P + Q + 7) / 8 packed bytes.
  const std::vector<uint8_t> one = serialize({{1, {0, 300}, {0, 1}}});
  EXPECT_EQ(one[16 + 36], 0);
  // Closing values 300 and 1 need 9 + 1 = 10 bits, which round up to 2 bytes, for 57 in total.
  EXPECT_EQ(one.size(), 16u + 39 + (9 + 1 + 7) / 8);
}

void put_u64(std::vector<uint8_t>& bytes, size_t at, uint64_t v) {
  // Overwrites in place, so the vector must already hold 8 bytes from at.
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(TermInfoStore, DamagedStoresAnswerErrors) {
  std::mt19937_64 rng(5);
  // 300 terms make a full block and one of 44, so there are 78 bytes of block metas and the second
  // meta starts at 16 + 39.
  const std::vector<uint8_t> good = serialize(make_terms(300, Widths::Mixed, rng));
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    uint64_t ordinal;
    const char* text;
  };
  // Ordinal 257 is the second term of block 1; 256 would return the base before the widths or
  // offset are looked at. Ordinal 600 belongs to block 2, whose meta would start at byte 78, right
  // at the end of the metas. In the last case 20 packed bytes remain, while the 249 entries before
  // ordinal 250 would fill 31 bytes even at one bit each.
  const Case cases[] = {
      {"ordinal past num_terms", [](auto&) {}, 300, "not below the 300 terms"},
      {"more terms than block metas", [](auto& b) { put_u64(b, 8, 1000); }, 600, "terminfoblockmeta"},
      {"width 57", [](auto& b) { b[16 + 39 + 37] = 57; }, 257, "assertion failed: num_bits <= 56"},
      {"offset past the packed data", [](auto& b) { put_u64(b, 16 + 39, 1u << 30); }, 257, "past the packed data"},
      {"entry past the packed data", [](auto& b) { b.resize(16 + 78 + 20); }, 250, "past the packed data"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    // Each damage passes open, so the error has to come from get.
    TermInfoStore store = open_store(bytes);
    Result<TermInfo> got = store.get(c.ordinal);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().kind(), EngineErrorKind::DataCorruption) << c.name;
    EXPECT_NE(got.error().display().find(c.text), std::string::npos) << c.name << ": " << got.error().display();
  }
  // Width 56 is still read.
  std::vector<uint8_t> wide = good;
  // The width no longer matches how the entries were packed, so only success is checked and not
  // the values.
  wide[16 + 39 + 37] = 56;
  EXPECT_TRUE(open_store(wide).get(257).ok());

  // The first input is one byte short of the header; the second has 4 bytes after its header but
  // claims 5 of block metas.
  for (std::vector<uint8_t> bytes : {std::vector<uint8_t>(15, 0), [] {
         std::vector<uint8_t> b(20, 0);
         b[0] = 5;  // block metas past the end
         return b;
       }()}) {
    Result<TermInfoStore> store = TermInfoStore::open(FileSlice(OwnedBytes::from_vector(bytes)));
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().data_corruption().comment, "assertion failed: end <= orig_range.end");
  }
}

TEST(TermInfo, ReadsTwentyEightBytesOrFailsAtTheEnd) {
  std::vector<uint8_t> bytes;
  term_info_write({7, {1, 4}, {100, 100}}, bytes);
  ASSERT_EQ(bytes.size(), kTermInfoBytes);
  // The extra byte shows that a read stops after 28 bytes, and leaves the second read one byte,
  // too few for a record.
  bytes.push_back(0xAA);
  ByteReader reader(std::span<const uint8_t>(bytes.data(), bytes.size()));
  Result<TermInfo> info = term_info_read(reader);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(*info, (TermInfo{7, {1, 4}, {100, 100}}));
  Result<TermInfo> short_read = term_info_read(reader);
  ASSERT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.error().io_error()->kind(), IoErrorKind::UnexpectedEof);
  EXPECT_TRUE(reader.at_end());
  // A span ending before it starts is written with length 0.
  std::vector<uint8_t> backwards;
  term_info_write({0, {9, 2}, {0, 0}}, backwards);
  // Byte 12 is the low byte of the postings length, after 4 bytes of doc_freq and 8 of start. A
  // wrapped 2 - 9 would put 0xF9 here.
  EXPECT_EQ(backwards[12], 0);
}

}  // namespace
}  // namespace trovex
