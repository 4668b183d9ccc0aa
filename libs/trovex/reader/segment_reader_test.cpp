/*
 * Builds small one-segment indexes on disk, opens them through SegmentReader::open and checks what
 * the reader reports. The failure cases mostly write a sound index first, then remove or overwrite
 * one component file before opening, so an error can be put down to that file. Errors answered by
 * open itself are kept apart from those that appear only once field_postings is asked for a field.
 * The last case needs no index and calls field_postings_reader_open directly.
 */
#include "trovex/reader/segment_reader.h"

#include <gtest/gtest.h>

#include "trovex/testing/index_fixture.h"
#include "trovex/testing/segment_writer.h"

namespace trovex {
namespace {

using testing::IndexFixture;
using testing::WholeSegment;

constexpr const char* kId = "0000000000000000000000000000000a";

// Reads the directory afresh on each call, so a test can change a file and call again to see the
// effect. Only the first segment of the meta is opened, and an error from any of the three steps
// comes back through the same Result.
Result<SegmentReader> open_only_segment(const IndexFixture& fixture) {
  TROVEX_ASSIGN_OR_RETURN(Index index, Index::open_in_dir(fixture.path()));
  TROVEX_ASSIGN_OR_RETURN(std::vector<SegmentMeta> metas, index.read_meta_file());
  return SegmentReader::open(index.segment(metas.at(0)));
}

void write_one_segment(IndexFixture& fixture, const WholeSegment& segment) {
  // Field ids follow the order of this array: "body" is field 0 and "plain" is field 1. "plain"
  // has no indexing options, so it stands for a field without postings.
  fixture.schema_json("[" + testing::text_field_json("body") + "," +
                      R"({"name":"plain","type":"text","options":{"stored":true,"fast":false}}])");
  fixture.add_segment(segment.build());
  fixture.write();
}

TEST(SegmentReader, OpensEveryFileAndHandsOutFieldReaders) {
  IndexFixture fixture;
  // Ten documents less the two deleted ones leave num_docs at 8, while max_doc stays 10. Document
  // 3 both holds the term and is deleted, which the postings checks below rely on.
  write_one_segment(fixture, WholeSegment(kId, 10).add_term(0, "amen", {1, 3, 9}).delete_docs({3, 4}, 5));
  auto reader = open_only_segment(fixture);
  ASSERT_TRUE(reader.ok()) << reader.error().debug();
  EXPECT_EQ(reader->max_doc(), 10u);
  EXPECT_EQ(reader->num_docs(), 8u);
  EXPECT_EQ(reader->delete_opstamp(), std::optional<uint64_t>(5));
  ASSERT_TRUE(reader->alive_bitset().has_value());
  EXPECT_FALSE(reader->alive_bitset()->is_alive(3));
  EXPECT_TRUE(reader->alive_bitset()->is_alive(9));

  auto field = reader->field_postings(Field(0));
  ASSERT_TRUE(field.ok()) << field.error().debug();
  // One token for each of documents 1, 3 and 9: deleting document 3 does not lower the stored
  // total.
  EXPECT_EQ((*field)->total_tokens(), 3u);
  EXPECT_EQ((*field)->record_level(), RecordLevel::WithFreqsAndPositions);
  auto postings = (*field)->postings_for_term(testing::bytes_of("amen"), RecordLevel::Basic);
  ASSERT_TRUE(postings.ok()) << postings.error().debug();
  // Freshly opened postings already stand on their first document, so doc() is read before any
  // advance().
  EXPECT_EQ(postings->doc(), 1u);
  // Document 3 is deleted but still returned: postings do not consult the alive set, so callers
  // have to filter.
  EXPECT_EQ(postings->advance(), 3u);
  // The second request is served from the cache: the same reader.
  EXPECT_EQ(reader->field_postings(Field(0))->get(), field->get());

  // A field that is not indexed gets an empty reader.
  auto plain = reader->field_postings(Field(1));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)->total_tokens(), 0u);
  // An absent term is a successful result with empty postings, not an error, so the call can be
  // dereferenced directly.
  EXPECT_EQ((*plain)->postings_for_term(testing::bytes_of("amen"), RecordLevel::Basic)->doc(), END_OF_DOCS);
}

TEST(SegmentReader, DeletesRecordWithoutDeletedDocumentsReadsNoFile) {
  IndexFixture fixture;
  testing::SegmentFixture segment = WholeSegment(kId, 6).build();
  // The meta records zero deletions at opstamp 5. Trying to open the file would fail with
  // OpenReadError, so a successful open shows that the count decides, not the presence of an
  // opstamp.
  segment.with_deletes(0, 5);  // and no deletion file at all
  fixture.schema_json("[" + testing::text_field_json("body") + "]").add_segment(segment);
  fixture.write();
  auto reader = open_only_segment(fixture);
  ASSERT_TRUE(reader.ok()) << reader.error().debug();
  EXPECT_EQ(reader->num_docs(), 6u);
  EXPECT_FALSE(reader->alive_bitset().has_value());
  EXPECT_EQ(reader->delete_opstamp(), std::optional<uint64_t>(5));
}

TEST(SegmentReader, DeletionFileOfAnotherSizeIsCorruptionNamingIt) {
  IndexFixture fixture;
  WholeSegment segment(kId, 10);
  // The opstamp 6 becomes part of the deletion file's name, which is why the file replaced below
  // ends in ".6.del".
  segment.delete_docs({2}, 6);
  write_one_segment(fixture, segment);
  // A deletion file written for 12 documents.
  const std::string del_name = std::string(kId) + ".6.del";
  // The replacement gets a footer of its own, so opening passes the footer check and reaches the
  // comparison of 12 with the segment's 10 documents.
  fixture.write_file(del_name, testing::footer_bytes(testing::deletion_file_body(12, {2})));
  auto reader = open_only_segment(fixture);
  ASSERT_FALSE(reader.ok());
  ASSERT_EQ(reader.error().kind(), EngineErrorKind::DataCorruption);
  EXPECT_EQ(reader.error().data_corruption().filepath, std::optional<std::filesystem::path>(del_name));

  // A bit past the last document would count a document that does not exist.
  std::vector<uint8_t> stray = testing::deletion_file_body(10, {2});
  // The bits start after the 4-byte max_value, eight documents to a byte. Byte 4 + 1 covers
  // documents 8 to 15, and 0x08 is its bit 3, so 8 + 3 = 11, past the last valid document 9.
  stray[4 + 1] |= 0x08;  // document 11
  fixture.write_file(del_name, testing::footer_bytes(stray));
  auto past_end = open_only_segment(fixture);
  ASSERT_FALSE(past_end.ok());
  EXPECT_EQ(past_end.error().kind(), EngineErrorKind::DataCorruption);

  // Words cut short are corruption too, not a fatal stop.
  fixture.write_file(del_name, testing::footer_bytes(std::vector<uint8_t>{10, 0, 0, 0, 1, 2, 3}));
  auto cut = open_only_segment(fixture);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind(), EngineErrorKind::DataCorruption);
}

TEST(SegmentReader, OpenFailuresCarryTheirKinds) {
  struct Case {
    const char* name;
    // Runs after the index is written and before it is opened.
    std::function<void(const IndexFixture&)> damage;
    EngineErrorKind kind;
  };
  // The lambdas below capture this by reference, so it has to outlive the case table.
  const std::string stem = kId;
  const std::vector<Case> cases = {
      {"missing .term", [&](const IndexFixture& f) { f.remove_file(stem + ".term"); }, EngineErrorKind::OpenReadError},
      {"missing .store", [&](const IndexFixture& f) { f.remove_file(stem + ".store"); }, EngineErrorKind::OpenReadError},
      {"damaged .idx table",
       [&](const IndexFixture& f) { f.write_file(stem + ".idx", testing::footer_bytes(std::vector<uint8_t>{1, 2, 3})); },
       EngineErrorKind::IoError},
      {"damaged .fieldnorm table",
       [&](const IndexFixture& f) {
         f.write_file(stem + ".fieldnorm", testing::footer_bytes(std::vector<uint8_t>{9}));
       },
       EngineErrorKind::IoError},
      {"missing .fast", [&](const IndexFixture& f) { f.remove_file(stem + ".fast"); }, EngineErrorKind::OpenReadError},
      {"missing .fieldnorm", [&](const IndexFixture& f) { f.remove_file(stem + ".fieldnorm"); },
       EngineErrorKind::OpenReadError},
      {"missing .del", [&](const IndexFixture& f) { f.remove_file(stem + ".8.del"); }, EngineErrorKind::OpenReadError},
  };
  for (const Case& c : cases) {
    // A new index for each case keeps one case's damage from reaching the next.
    IndexFixture fixture;
    // Deleting at opstamp 8 creates the ".8.del" file that the last case removes; without a
    // recorded deletion its absence would go unnoticed.
    write_one_segment(fixture, WholeSegment(kId, 4).add_term(0, "a", {0}).delete_docs({1}, 8));
    c.damage(fixture);
    auto reader = open_only_segment(fixture);
    ASSERT_FALSE(reader.ok()) << c.name;
    EXPECT_EQ(reader.error().kind(), c.kind) << c.name << ": " << reader.error().debug();
  }
}

TEST(SegmentReader, MissingPositionsFailOnlyTheFieldRequest) {
  IndexFixture fixture;
  write_one_segment(fixture, WholeSegment(kId, 4).add_term(0, "a", {0, 2}));
  // Positions are optional when the segment opens, so the loss shows only when "body", which is
  // indexed with positions, is requested.
  fixture.remove_file(std::string(kId) + ".pos");
  auto reader = open_only_segment(fixture);
  ASSERT_TRUE(reader.ok()) << reader.error().debug();
  auto field = reader->field_postings(Field(0));
  ASSERT_FALSE(field.ok());
  EXPECT_EQ(field.error().kind(), EngineErrorKind::DataCorruption);
  EXPECT_EQ(field.error().data_corruption().comment,
            "Failed to open field \"body\"'s positions in the composite file. Has the schema been modified?");
}

// The norms come with the field reader, read once: a section of the wrong size is the reader's
// norms error, left for the scorers that read them to answer; the same id everywhere reads as
// that id, and differing ids each as its own.
TEST(SegmentReader, FieldReadersCarryTheFieldsNorms) {
  // For four documents: one id throughout, one differing id, and a section one byte short.
  const std::vector<std::vector<uint8_t>> sections{{7, 7, 7, 7}, {7, 7, 9, 7}, {7, 7, 7}};
  for (const std::vector<uint8_t>& section : sections) {
    IndexFixture fixture;
    write_one_segment(fixture, WholeSegment(kId, 4).add_term(0, "a", {0, 2}));
    // Only field 0 gets a section, so field 1 shows the third outcome: norms looked up, none found
    // and no error.
    fixture.write_file(std::string(kId) + ".fieldnorm",
                       testing::footer_bytes(testing::CompositeFileWriter().add_section(0, section).finish()));
    auto reader = open_only_segment(fixture);
    ASSERT_TRUE(reader.ok()) << reader.error().debug();
    for (uint32_t field : {0u, 1u}) {
      auto postings = reader->field_postings(Field(field));
      ASSERT_TRUE(postings.ok()) << postings.error().debug();
      EXPECT_TRUE((*postings)->norms_read);
      // Three bytes for four documents is the damaged case, and it concerns field 0 alone. The
      // request for the reader still succeeds; the error is carried in norms_error.
      const bool damaged = field == 0 && section.size() != 4;
      EXPECT_EQ((*postings)->norms.has_value(), field == 0 && !damaged);
      EXPECT_EQ((*postings)->norms_error.has_value(), damaged);
      if (field != 0 || damaged) continue;
      for (DocId doc = 0; doc < 4; ++doc) EXPECT_EQ((*postings)->norms->fieldnorm_id(doc), section[doc]);
    }
  }
}

TEST(FieldPostingsReader, ShortIdxSectionFailsToFillTheBuffer) {
  // Five bytes cannot hold the u64 token total that opens the section.
  auto opened = field_postings_reader_open(term_dictionary_empty(), FileSlice(OwnedBytes::from_vector({1, 2, 3, 4, 5})),
                                           FileSlice::empty(), RecordLevel::Basic, 1);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind(), EngineErrorKind::IoError);
  EXPECT_NE(opened.error().display().find("failed to fill whole buffer"), std::string::npos);
}

}  // namespace
}  // namespace trovex
