/*
 * Checks the id-to-length table, the lookups over stored and constant field norms, and the alive
 * sets, using bytes built in memory. Expected values are worked out by hand or by a second method,
 * so a mistake in the code's formula is not repeated in the test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "trovex-common/stored_bitset.h"
#include "trovex/directory/composite_file.h"
#include "trovex/fieldnorm/alive_bitset.h"
#include "trovex/fieldnorm/fieldnorm_lookup.h"
#include "trovex/testing/index_fixture.h"
#include "trovex/testing/postings_fixture.h"

namespace trovex {
namespace {

TEST(FieldnormToLength, MatchesEightEqualStepsPerDoubling) {
  // Walked independently: ids below 40 are lengths; then groups of 8 whose step doubles.
  std::vector<uint32_t> walked;
  for (uint32_t id = 0; id < 40; ++id) walked.push_back(id);
  uint64_t base = 40;
  uint64_t step = 2;
  // The first group runs 40, 42, up to 54; then base becomes 56 and step 4. The 216 ids from 40 on
  // form 27 whole groups, so the walk ends at exactly 256 entries.
  while (walked.size() < 256) {
    for (int j = 0; j < 8; ++j) walked.push_back(static_cast<uint32_t>(base + j * step));
    base += 8 * step;
    step *= 2;
  }
  for (uint32_t id = 0; id < 256; ++id) ASSERT_EQ(FIELDNORM_TO_LENGTH[id], walked[id]) << id;
  // Fixed rows on both sides of group borders, plus the last id. Id 100, for example, has group 7
  // and step 4: 24 + 2048 + 4 * 256 = 3096.
  const std::pair<uint32_t, uint32_t> rows[] = {{0, 0},      {1, 1},          {39, 39},         {40, 40},
                                                {41, 42},    {47, 54},        {48, 56},         {49, 60},
                                                {56, 88},    {64, 152},       {100, 3096},      {128, 32792},
                                                {200, 16777240}, {254, 1879048216}, {255, 2013265944}};
  for (const auto& [id, length] : rows) EXPECT_EQ(FIELDNORM_TO_LENGTH[id], length) << id;
}

TEST(FieldnormLookup, ReadsOneIdPerDocumentOfASectionOfMaxDocBytes) {
  const auto section = testing::fieldnorm_section(std::vector<uint32_t>{0, 1, 41, 60, 100000});
  // Lengths between two table entries take the lower id: 41 lies between 40 and 42 and becomes id
  // 40, and 100000 becomes id 140.
  EXPECT_EQ(section, (std::vector<uint8_t>{0, 1, 40, 49, 140}));
  const auto body = testing::CompositeFileWriter().add_section(3, section).finish();
  auto file = CompositeFile::open(FileSlice(OwnedBytes::from_vector(body)));
  ASSERT_TRUE(file.ok());

  auto lookup = fieldnorm_lookup_for_field(*file, 3, 5);
  ASSERT_TRUE(lookup.ok());
  ASSERT_TRUE(lookup->has_value());
  EXPECT_EQ((*lookup)->fieldnorm_id(3), 49);
  EXPECT_EQ((*lookup)->fieldnorm(3), 60u);
  // The stored length is approximate: document 4 went in as 100000 and comes back as 98328.
  EXPECT_EQ((*lookup)->fieldnorm(4), 98328u);

  auto absent = fieldnorm_lookup_for_field(*file, 4, 5);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  // One below and one above the section's five bytes, since the length must match exactly.
  for (DocId max_doc : {4u, 6u}) {
    auto wrong = fieldnorm_lookup_for_field(*file, 3, max_doc);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().kind(), EngineErrorKind::DataCorruption);
  }

  const FieldnormLookup constant = FieldnormLookup::constant(1000, 1);
  EXPECT_EQ(constant.fieldnorm(0), 1u);
  // The last document of the 1,000 answers like the first, with no bytes behind either.
  EXPECT_EQ(constant.fieldnorm(999), 1u);
  EXPECT_EQ(constant.num_docs(), 1000u);
}

StoredBitset bits_of(std::vector<uint8_t> bytes, uint32_t max_value) {
  return StoredBitset(OwnedBytes::from_vector(std::move(bytes)), max_value);
}

TEST(AliveBitSet, IntersectsAndCountsItsBits) {
  // Sixteen bytes hold 128 documents, and the set ones include both the first and the last.
  std::vector<uint8_t> words(16, 0);
  words[1] = 0x02;   // document 9
  words[0] = 0x81;   // documents 0 and 7
  words[15] = 0x80;  // document 127
  auto alive = AliveBitSet::open(bits_of(words, 128), 128);
  ASSERT_TRUE(alive.ok());
  EXPECT_TRUE(alive->is_alive(9));
  EXPECT_FALSE(alive->is_alive(8));
  EXPECT_EQ(alive->num_alive_docs(), 4u);

  // Intersecting a set with itself must keep the count, the byte length and the very last bit.
  const AliveBitSet self = alive_bitset_intersect(*alive, *alive);
  EXPECT_EQ(self.num_alive_docs(), 4u);
  EXPECT_EQ(self.bitset().data().as_span().size(), 16u);
  EXPECT_TRUE(self.is_alive(127));

  auto none = AliveBitSet::open(bits_of(std::vector<uint8_t>(16, 0), 128), 128);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(alive_bitset_intersect(*alive, *none).num_alive_docs(), 0u);

  auto half = AliveBitSet::open(bits_of(std::vector<uint8_t>(16, 0x0F), 128), 128);
  ASSERT_TRUE(half.ok());
  const AliveBitSet both = alive_bitset_intersect(*alive, *half);
  // 0x0F keeps bits 0 to 3 of each byte. Documents 0 and 9 are bits 0 and 1 of their bytes and
  // stay; 7 and 127 are each bit 7 and drop out.
  EXPECT_EQ(both.num_alive_docs(), 2u);  // 0 and 9
  EXPECT_EQ(both.max_value(), 128u);
}

TEST(AliveBitSet, RefusesBytesThatDoNotCoverMaxDoc) {
  // The bit set can be built with 65 over eight bytes; it is open that refuses it.
  auto short_set = AliveBitSet::open(bits_of(std::vector<uint8_t>(8, 0xFF), 65), 65);
  ASSERT_FALSE(short_set.ok());
  EXPECT_EQ(short_set.error().kind(), EngineErrorKind::DataCorruption);
  EXPECT_TRUE(AliveBitSet::open(bits_of(std::vector<uint8_t>(8, 0xFF), 64), 64).ok());
}

}  // namespace
}  // namespace trovex
