/*
 * Checks that five spellings of one id parse to equal bytes, that near misses are refused, and
 * that ordering and component file names follow from the parsed id. Ids are made through
 * SegmentId::parse throughout, so a parsing fault can surface in the later tests too.
 */
#include "trovex/index/segment_id.h"

#include <gtest/gtest.h>

#include <string>

namespace trovex {
namespace {

TEST(SegmentId, EveryUuidFormGivesTheSameBytes) {
  const std::string forms[] = {
      "a37e07e7377e48b28f7c647dbfe03ed9",
      "A37E07E7377E48B28F7C647DBFE03ED9",
      "a37e07e7-377e-48b2-8f7c-647dbfe03ed9",
      "{a37e07e7-377e-48b2-8f7c-647dbfe03ed9}",
      "urn:uuid:a37e07e7-377e-48b2-8f7c-647dbfe03ed9",
  };
  for (const std::string& form : forms) {
    auto id = SegmentId::parse(form);
    ASSERT_TRUE(id.ok()) << form << ": " << id.error();
    // The first and last bytes catch shifted or swapped digits: `a3` must land in byte 0 and `d9`
    // in byte 15.
    EXPECT_EQ(id->bytes()[0], 0xA3);
    EXPECT_EQ(id->bytes()[15], 0xD9);
    EXPECT_EQ(id->uuid_string(), "a37e07e7377e48b28f7c647dbfe03ed9");
    EXPECT_EQ(segment_id_short(*id), "a37e07e7");
    EXPECT_EQ(id->debug(), "Seg(a37e07e7)");
  }
}

TEST(SegmentId, RefusesOtherStrings) {
  // Several entries have an accepted length, so they get past the length switch and fail on their
  // characters or wrapping instead.
  const std::string bad[] = {
      "",
      "a37e07e7377e48b28f7c647dbfe03ed",            // 31 digits
      "g37e07e7377e48b28f7c647dbfe03ed9",           // not hex
      "a37e07e7+377e-48b2-8f7c-647dbfe03ed9",       // misplaced hyphen
      "(a37e07e7-377e-48b2-8f7c-647dbfe03ed9)",     // wrong braces
      "urn:uuix:a37e07e7-377e-48b2-8f7c-647dbfe03ed9",
      "{a37e07e7377e48b28f7c647dbfe03ed9}xyzw",     // 38 characters, not braced hyphenated
  };
  for (const std::string& text : bad) {
    auto id = SegmentId::parse(text);
    ASSERT_FALSE(id.ok()) << text;
    EXPECT_FALSE(id.error().empty());
  }
}

TEST(SegmentId, ComparesBytesLeftToRight) {
  // The 0xff in the second byte would win if bytes were weighed from the right; 0x00 against 0x01
  // in the first must decide.
  auto low = SegmentId::parse("00ff0000000000000000000000000000");
  auto high = SegmentId::parse("01000000000000000000000000000000");
  ASSERT_TRUE(low.ok() && high.ok());
  EXPECT_LT(*low, *high);
  EXPECT_EQ(*low, *SegmentId::parse("00FF0000-0000-0000-0000-000000000000"));
}

TEST(SegmentId, ComponentFileNames) {
  const SegmentId id = *SegmentId::parse("a37e07e7377e48b28f7c647dbfe03ed9");
  const std::string stem = "a37e07e7377e48b28f7c647dbfe03ed9";
  const std::pair<SegmentFileKind, std::string> names[] = {
      {SegmentFileKind::Postings, stem + ".idx"},        {SegmentFileKind::Positions, stem + ".pos"},
      {SegmentFileKind::FastFields, stem + ".fast"},     {SegmentFileKind::FieldNorms, stem + ".fieldnorm"},
      {SegmentFileKind::Terms, stem + ".term"},          {SegmentFileKind::Store, stem + ".store"},
      {SegmentFileKind::TempStore, stem + ".store.temp"}, {SegmentFileKind::Delete, stem + ".12.del"},
  };
  // The opstamp 12 goes to each kind, which also shows that only the deletion file's name contains
  // it.
  for (const auto& [kind, name] : names) EXPECT_EQ(segment_file_name(id, kind, 12), name);
}

}  // namespace
}  // namespace trovex
