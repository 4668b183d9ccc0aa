/*
 * Writes small posting lists with the fixture writer or by hand, opens them through
 * BlockSegmentPostings and checks documents, frequencies and skip state block by block. The writer
 * is first pinned to literal bytes, because the later tests take its layout as given and damage it
 * at fixed offsets. Valid lists are then walked with advance() or shallow_seek(), and damaged ones
 * are expected to fail at open or in status(), depending on whether the damage lies in the first
 * block or a later one. Lists are sized around the 128-document block: 300 documents, for example,
 * make two full blocks and a tail of 44.
 */
#include "trovex/postings/block_segment_postings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "trovex/testing/index_fixture.h"
#include "trovex/testing/postings_fixture.h"

namespace trovex {
namespace {

using testing::TermDoc;
using ::testing::HasSubstr;

// Default ceiling for open(), far above the documents written here, so a max_doc error appears
// where a test passes a lower limit itself.
constexpr DocId kMaxDoc = 1'000'000;

FileSlice slice_of(std::vector<uint8_t> bytes) { return FileSlice(OwnedBytes::from_vector(std::move(bytes))); }

// Keeps the numbers in the order given, without sorting or removing duplicates; the damage tests
// depend on this to write lists that repeat a document.
std::vector<TermDoc> docs_from(std::vector<uint32_t> numbers, uint32_t freq = 1) {
  std::vector<TermDoc> docs;
  for (uint32_t n : numbers) docs.push_back(testing::doc_with_freq(n, freq));
  return docs;
}

std::vector<uint32_t> range_of(uint32_t from, uint32_t count) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(from + i);
  return out;
}

// The bytes are copied into a new slice, so a temporary vector may be passed and the caller's
// vector stays unchanged.
Result<BlockSegmentPostings> open(const std::vector<uint8_t>& bytes, uint32_t doc_freq, RecordLevel field,
                                  RecordLevel requested, DocId max_doc = kMaxDoc) {
  return BlockSegmentPostings::open(doc_freq, slice_of(bytes), field, requested, max_doc);
}

// Copies the current block's documents out, since docs() is a view of a buffer that the next
// advance() overwrites.
std::vector<uint32_t> docs_of(const BlockSegmentPostings& postings) {
  return {postings.docs().begin(), postings.docs().end()};
}

TEST(SplitSkipData, RefusesAnUnterminatedOrOverlongLength) {
  // 128 is the lowest document count that has skip data. Neither byte has the high stop bit set,
  // so the length has no end.
  auto unterminated = split_skip_data(128, OwnedBytes::from_vector({0x01, 0x02}));
  ASSERT_FALSE(unterminated.ok());
  EXPECT_EQ(unterminated.error().io_error()->kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(unterminated.error().io_error()->message(), "Reach end of buffer while reading VInt");

  // 0x84 is the stop bit plus 4, but three bytes follow it.
  auto overlong = split_skip_data(128, OwnedBytes::from_vector({0x84, 1, 2, 3}));
  ASSERT_FALSE(overlong.ok());
  EXPECT_EQ(overlong.error().data_corruption().comment, "mid > len");

  auto split = split_skip_data(128, OwnedBytes::from_vector({0x82, 1, 2, 3}));
  ASSERT_TRUE(split.ok());
  EXPECT_EQ(split->first->len(), 2u);
  EXPECT_EQ(split->second.len(), 1u);
  // With 127 documents no length is read: 0x82 is an ordinary postings byte here, so both bytes
  // stay in the second half.
  auto small = split_skip_data(127, OwnedBytes::from_vector({0x82, 1}));
  ASSERT_TRUE(small.ok());
  EXPECT_FALSE(small->first.has_value());
  EXPECT_EQ(small->second.len(), 2u);
}

// The fixture writer pinned to hand-made bytes, so reader and writer cannot share a misreading.
TEST(PostingsFixtureWriter, WritesTheLayoutByteForByte) {
  using Bytes = std::vector<uint8_t>;
  // 0..127 strict: every difference 0, so the block takes no bytes; skip length, entry, nothing.
  EXPECT_EQ(testing::write_term_postings(docs_from(range_of(0, 128)), RecordLevel::Basic, true),
            (Bytes{0x85, 0x7F, 0, 0, 0, 0x40}));
  // A tail: document differences, then frequencies, as VInts with the stop bit on the last byte.
  EXPECT_EQ(testing::write_term_postings(docs_from({4, 9, 200}, 6), RecordLevel::WithFreqs),
            (Bytes{0x84, 0x85, 0x3F, 0x81, 0x86, 0x86, 0x86}));
  // A 12-byte entry (frequency width 1 as frequencies are stored minus one, freq_sum 256), then
  // the frequency block: 128 ones of 1 bit fill every lane's single word.
  Bytes expected{0x8C, 0x7F, 0, 0, 0, 0x40, 1, 0x00, 0x01, 0, 0, 0, 2};
  // 128 values of 1 bit are 16 bytes. They follow the entry directly because the document block,
  // at width 0, takes no bytes.
  expected.insert(expected.end(), 16, 0xFF);
  EXPECT_EQ(testing::write_term_postings(docs_from(range_of(0, 128), 2), RecordLevel::WithFreqsAndPositions, true),
            expected);
  // 200 needs two bytes, low seven bits first: 0x48 is 72 without the stop bit, then 0x81 adds 1 *
  // 128.
  EXPECT_EQ(testing::write_position_stream(std::vector<uint32_t>{3, 1, 200}), (Bytes{0x80, 0x83, 0x81, 0x48, 0x81}));

  testing::FieldPostingsWriter field(RecordLevel::WithFreqsAndPositions);
  field.add_field_tokens(5);
  field.add_field_tokens(7);
  const TermInfo first = field.add_term({testing::doc_with_positions(1, {0, 2})});
  const TermInfo second = field.add_term({testing::doc_with_positions(0, {4}), testing::doc_with_positions(1, {1})});
  const Bytes idx = field.idx_section();
  // The section opens with the sum of the add_field_tokens calls, 5 + 7 = 12, as eight
  // little-endian bytes.
  EXPECT_EQ(Bytes(idx.begin(), idx.begin() + 8), (Bytes{12, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(first.positions_span, (ByteRange{0, 3}));   // 0x80, 0x80, 0x82
  // Document 1's position 1 is stored as 1 even though it follows a 4, so positions start afresh
  // with each document.
  EXPECT_EQ(second.positions_span, (ByteRange{3, 6}));  // 0x80, 0x84, 0x81
  EXPECT_EQ(second.postings_span.start, first.postings_span.end);
}

TEST(BlockSegmentPostings, SkipEntriesCarryTheBlockMaxima) {
  // The three values straddle the limit of what an entry can hold exactly: 254 reads back as
  // itself, while 255 and 1000 read back as the largest 32-bit value. The maximum is then an upper
  // bound on the block's frequencies, not one of them.
  for (uint32_t top_freq : {254u, 255u, 1000u}) {
    auto docs = docs_from(range_of(10, 128), 3);
    docs[7].term_freq = top_freq;
    for (auto& d : docs) d.fieldnorm_id = 30;
    // The lowest norm id sits on a different document from the top frequency. The entry is
    // expected to combine both, a pair that no single document here has.
    docs[9].fieldnorm_id = 4;
    const auto bytes = testing::write_term_postings(docs, RecordLevel::WithFreqs);
    auto postings = open(bytes, 128, RecordLevel::WithFreqs, RecordLevel::WithFreqs);
    ASSERT_TRUE(postings.ok());
    const BlockDescriptor& block = postings->skip_reader().block_info();
    EXPECT_EQ(block.block_max_term_freq, top_freq == 254 ? 254u : 4294967295u);
    EXPECT_EQ(block.block_max_fieldnorm_id, 4);
    EXPECT_EQ(postings->skip_reader().last_doc_in_block(), 137u);
    // Saturation affects the skip entry alone; the decoded frequency is exact even at 1000.
    EXPECT_EQ(postings->freq(7), top_freq);
  }
}

TEST(BlockSegmentPostings, PositionOffsetSumsTheFreqSumsOfEarlierBlocks) {
  auto docs = docs_from(range_of(0, 300), 2);
  docs[5].term_freq = 9;
  const auto bytes = testing::write_term_postings(docs, RecordLevel::WithFreqsAndPositions);
  auto postings = open(bytes, 300, RecordLevel::WithFreqsAndPositions, RecordLevel::WithFreqsAndPositions);
  ASSERT_TRUE(postings.ok());
  // 127 documents of frequency 2 and one of 9 give 263. The second block adds 128 * 2 = 256, so
  // the tail starts at offset 519.
  EXPECT_EQ(postings->skip_reader().block_info().freq_sum, 127u * 2 + 9);
  EXPECT_EQ(postings->skip_reader().position_offset(), 0u);
  postings->advance();
  EXPECT_EQ(postings->skip_reader().position_offset(), 127u * 2 + 9);
  postings->advance();
  EXPECT_EQ(postings->skip_reader().position_offset(), 127u * 2 + 9 + 256);
  EXPECT_TRUE(postings->block_is_tail());
  EXPECT_EQ(docs_of(*postings), range_of(256, 44));
}

TEST(BlockSegmentPostings, WidthZeroBlocksCountUpWhenStrictAndAreDamageWhenPlain) {
  // Plain: the second block would repeat the first block's last document 128 times.
  std::vector<uint32_t> numbers = range_of(0, 128);
  // The second entry's last document is 127, the same as the first entry's, so the entry check
  // refuses it before the block is decoded.
  for (int i = 0; i < 128; ++i) numbers.push_back(127);
  auto plain = testing::write_term_postings(docs_from(numbers), RecordLevel::Basic);
  auto postings = open(plain, 256, RecordLevel::Basic, RecordLevel::Basic);
  ASSERT_TRUE(postings.ok());  // the second entry is checked when the postings reach it
  postings->advance();
  ASSERT_FALSE(postings->status().ok());
  EXPECT_THAT(postings->status().error().data_corruption().comment, HasSubstr("do not rise"));

  // A strict block stores each difference less one, so width 0 means steps of one and the block
  // needs no bytes to yield 0 to 127.
  auto strict = testing::write_term_postings(docs_from(range_of(0, 128)), RecordLevel::Basic, true);
  postings = open(strict, 128, RecordLevel::Basic, RecordLevel::Basic);
  ASSERT_TRUE(postings.ok());
  EXPECT_EQ(postings->skip_reader().block_info().doc_bits, 0);
  EXPECT_TRUE(postings->skip_reader().block_info().strict_delta);
  EXPECT_EQ(docs_of(*postings), range_of(0, 128));
}

TEST(BlockSegmentPostings, ShortSkipDataIsReadAsDocumentsOnly) {
  // Two blocks of 5-byte entries are 10 bytes, below the 16 two WithFreqs entries would take.
  const auto bytes = testing::write_term_postings(docs_from(range_of(3, 300)), RecordLevel::Basic);
  // The field is declared WithFreqs although the bytes were written as Basic. The length of the
  // skip data decides, which is why the mode below is Ignore and not Read.
  auto postings = open(bytes, 300, RecordLevel::WithFreqs, RecordLevel::WithFreqs);
  ASSERT_TRUE(postings.ok());
  EXPECT_EQ(postings->freq_mode(), FreqMode::Ignore);
  std::vector<uint32_t> all;
  // Three rounds cover 128 + 128 + 44 documents. The whole frequency buffer is checked, including
  // the slots after the tail's 44 documents.
  for (int block = 0; block < 3; ++block, postings->advance()) {
    all.insert(all.end(), postings->docs().begin(), postings->docs().end());
    for (uint32_t freq : postings->freq_buffer()) EXPECT_EQ(freq, 1u);
  }
  EXPECT_EQ(all, range_of(3, 300));
}

TEST(BlockSegmentPostings, UnwantedFrequenciesKeepTheirInitialOnes) {
  const auto bytes = testing::write_term_postings(docs_from(range_of(0, 140), 5), RecordLevel::WithFreqs);
  auto postings = open(bytes, 140, RecordLevel::WithFreqs, RecordLevel::Basic);
  ASSERT_TRUE(postings.ok());
  EXPECT_EQ(postings->freq_mode(), FreqMode::Skip);
  for (int block = 0; block < 2; ++block, postings->advance()) {
    // The stored frequencies are 5, so a 1 in every slot shows that they were stepped over. The
    // 12-document tail also leaves its spare slots at 1, unlike a tail read in Read mode.
    for (uint32_t freq : postings->freq_buffer()) EXPECT_EQ(freq, 1u);
  }
  // The loop's last advance() has already left the tail, so the current block is the empty one
  // past the end.
  EXPECT_EQ(docs_of(*postings).size(), 0u);
}

TEST(BlockSegmentPostings, TailPaddingAndEmptyBlocksPastTheEnd) {
  const auto bytes = testing::write_term_postings(docs_from({4, 9, 12}, 6), RecordLevel::WithFreqs);
  auto postings = open(bytes, 3, RecordLevel::WithFreqs, RecordLevel::WithFreqs);
  ASSERT_TRUE(postings.ok());
  EXPECT_EQ(docs_of(*postings), (std::vector<uint32_t>{4, 9, 12}));
  EXPECT_EQ(postings->freq(2), 6u);
  // Slot 3 lies after the tail's three documents. When frequencies are read, spare slots hold this
  // filler and not the initial 1.
  EXPECT_EQ(postings->freq(3), 2147483647u);
  // Repeated calls check that the end is stable: a further advance() neither restores old
  // documents nor moves the skip list off its end.
  for (int i = 0; i < 3; ++i) {
    postings->advance();
    EXPECT_TRUE(postings->docs().empty());
    for (uint32_t doc : postings->doc_buffer()) ASSERT_EQ(doc, END_OF_DOCS);
    EXPECT_EQ(postings->skip_reader().last_doc_in_block(), END_OF_DOCS);
  }
}

TEST(BlockSegmentPostings, ShallowSeekMovesWithoutDecoding) {
  // 400 documents make blocks ending on 127, 255 and 383, then a tail of 16.
  const auto bytes = testing::write_term_postings(docs_from(range_of(0, 400)), RecordLevel::Basic);
  auto postings = open(bytes, 400, RecordLevel::Basic, RecordLevel::Basic);
  ASSERT_TRUE(postings.ok());
  // The number is arbitrary; what matters is whether it survives a seek, since a score kept across
  // a block change would describe the wrong block.
  postings->block_max_score_cache() = 1.5f;
  postings->shallow_seek(100);  // inside the current block: nothing changes
  EXPECT_TRUE(postings->block_loaded());
  EXPECT_TRUE(postings->block_max_score_cache().has_value());
  // Passes the block ending on 255, which is below 300, and stops at the one ending on 383.
  postings->shallow_seek(300);
  EXPECT_FALSE(postings->block_loaded());
  EXPECT_FALSE(postings->block_max_score_cache().has_value());
  EXPECT_EQ(postings->skip_reader().last_doc_in_block(), 383u);
  EXPECT_EQ(postings->skip_reader().last_doc_in_prev_block(), 255u);
  // Differences count on from the previous block's last document, so decoding after a jump depends
  // on the skip list having kept 255.
  postings->decode_block();
  EXPECT_EQ(postings->doc(0), 256u);
}

// Bytes of 128 documents 0..127 at Basic level: skip length 0x85, the 5-byte entry at 1..5, the
// 16-byte block (width 1) at 6..21.
std::vector<uint8_t> one_basic_block() {
  // The plain differences are one 0 and 127 ones, hence width 1 and 128 bits of block data.
  return testing::write_term_postings(docs_from(range_of(0, 128)), RecordLevel::Basic);
}

std::vector<uint8_t> wrapping_block() {
  // Plain differences 5, 2^32-1, 1, 1, ...: in 32 bits the second document wraps to 4 and the
  // block would end on 130.
  std::array<uint32_t, 128> deltas{};
  deltas.fill(1);
  deltas[0] = 5;
  // The sum is 5 + (2^32 - 1) + 126, which is 130 modulo 2^32. That equals the entry's last
  // document, so comparing a 32-bit total with the entry would let the block through.
  deltas[1] = 0xFFFFFFFF;
  std::vector<uint8_t> bytes{0x85};
  testing::append_u32_le(bytes, 130);
  // 32 is the widest width accepted and the one 0xFFFFFFFF needs, so the entry passes its own
  // check and the block has to be refused for its contents.
  bytes.push_back(32);
  const auto block = testing::pack_four_lane_block(deltas, 32);
  bytes.insert(bytes.end(), block.begin(), block.end());
  return bytes;
}

// Opens the postings and walks every block; answers the first error, at open or on the way.
Status open_and_walk(const std::vector<uint8_t>& bytes, uint32_t doc_freq, DocId max_doc) {
  TROVEX_ASSIGN_OR_RETURN(BlockSegmentPostings postings,
                          open(bytes, doc_freq, RecordLevel::Basic, RecordLevel::Basic, max_doc));
  while (postings.status().ok() && postings.docs().size() > 0) postings.advance();
  // A failed block leaves docs() empty and so ends the walk just as the true end does; the status
  // tells the two apart.
  return postings.status();
}

TEST(BlockSegmentPostings, RefusesDamagedBlocks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t doc_freq;
    DocId max_doc;
    const char* comment;
  };
  // Each of these copies is changed in one place, so that the check named in its case is the one
  // that fires. Byte 5 is the entry's document bit width.
  auto wide = one_basic_block();
  wide[5] = 33;
  // 0x83 announces 3 bytes of skip data, while one Basic entry takes 5.
  auto cut_entry = one_basic_block();
  cut_entry[0] = 0x83;
  auto short_block = one_basic_block();
  short_block.pop_back();
  // The block still decodes to 127 at its end, one past what the entry now says.
  auto wrong_last = one_basic_block();
  wrong_last[1] = 126;
  auto tail = testing::write_term_postings(docs_from({1, 300, 20000}), RecordLevel::Basic);
  // The last difference, 20000 - 300 = 19700, takes three bytes. Dropping the final one removes
  // the stop bit, so the read runs off the end.
  auto cut_tail = tail;
  cut_tail.pop_back();
  auto level_entries = testing::write_term_postings(docs_from(range_of(0, 256)), RecordLevel::Basic);
  // Entries of 5 bytes start at 1 and 6, so this is the low byte of the second last document,
  // turning 255 into 127.
  level_entries[6] = 127;  // the second entry's last document equals the first's
  std::vector<uint32_t> repeat_in_block = range_of(0, 127);
  // The writer's entry also says 126, so the block ends where it should and the repeated document
  // is what gives it away.
  repeat_in_block.push_back(126);

  const std::vector<Case> cases = {
      {"width above 32", wide, 128, kMaxDoc, "bit width above 32"},
      {"entry cut short", cut_entry, 128, kMaxDoc, "skip list is cut short"},
      {"block past the bytes", short_block, 128, kMaxDoc, "beyond the postings bytes"},
      {"block not ending on its entry", wrong_last, 128, kMaxDoc, "does not end on its skip entry"},
      {"wrapping differences", wrapping_block(), 128, kMaxDoc, "does not end on its skip entry"},
      {"block reaching max_doc", one_basic_block(), 128, 127, "at or beyond max_doc"},
      {"tail reaching max_doc", tail, 3, 20000, "at or beyond max_doc"},
      {"tail cut short", cut_tail, 3, kMaxDoc, "Reach end of buffer while reading VInt"},
      {"skip entries level", level_entries, 256, kMaxDoc, "do not rise"},
      {"zero difference in a block", testing::write_term_postings(docs_from(repeat_in_block), RecordLevel::Basic), 128,
       kMaxDoc, "document repeats"},
      {"zero difference in a tail", testing::write_term_postings(docs_from({4, 9, 9}), RecordLevel::Basic), 3, kMaxDoc,
       "document repeats"},
  };
  for (const Case& c : cases) {
    Status walked = open_and_walk(c.bytes, c.doc_freq, c.max_doc);
    ASSERT_FALSE(walked.ok()) << c.name;
    // An unterminated VInt in a tail is reported as DataCorruption, whereas split_skip_data gives
    // the same message as an InvalidData read error.
    ASSERT_EQ(walked.error().kind(), EngineErrorKind::DataCorruption) << c.name;
    EXPECT_THAT(walked.error().data_corruption().comment, HasSubstr(c.comment)) << c.name;
  }
  // max_doc is exclusive: 128 admits last document 127, while the 127 used in the table refuses
  // it.
  auto fine = open(one_basic_block(), 128, RecordLevel::Basic, RecordLevel::Basic, 128);
  EXPECT_TRUE(fine.ok());

  // A damaged later entry leaves the open alone and ends the postings where a seek meets it.
  auto later = testing::write_term_postings(docs_from(range_of(0, 384)), RecordLevel::Basic);
  // The third entry starts at 1 + 2 * 5 = 11 and its width is the fifth byte.
  later[15] = 33;  // the third entry's document bit width
  auto postings = open(later, 384, RecordLevel::Basic, RecordLevel::Basic, kMaxDoc);
  ASSERT_TRUE(postings.ok());
  // The block ending on 255 satisfies this seek, so the third entry is not reached yet. The seek
  // to 300 moves onto it and fails there, without any decode call.
  postings->shallow_seek(200);
  EXPECT_TRUE(postings->status().ok());
  postings->shallow_seek(300);
  ASSERT_FALSE(postings->status().ok());
  EXPECT_THAT(postings->status().error().data_corruption().comment, HasSubstr("bit width above 32"));
  EXPECT_TRUE(postings->docs().empty());
  // The term's first document may be document 0, a difference of 0 from the start.
  auto from_zero = open(testing::write_term_postings(docs_from({0, 5}), RecordLevel::Basic), 2, RecordLevel::Basic,
                        RecordLevel::Basic);
  ASSERT_TRUE(from_zero.ok());
  EXPECT_EQ(docs_of(*from_zero), (std::vector<uint32_t>{0, 5}));
}

TEST(BlockSegmentPostings, ATailRepeatingTheLastBlocksDocumentEndsThePostingsWithAnError) {
  std::vector<uint32_t> numbers = range_of(0, 128);
  // This makes a tail of one document with difference 0. A tail has no skip entry to compare, so
  // the repeat shows when advance() decodes it. The zero is refused because an earlier block
  // precedes it; at the term's start it would mean document 0.
  numbers.push_back(127);
  auto postings = open(testing::write_term_postings(docs_from(numbers), RecordLevel::Basic), 129, RecordLevel::Basic,
                       RecordLevel::Basic);
  ASSERT_TRUE(postings.ok());
  postings->advance();
  EXPECT_TRUE(postings->docs().empty());
  ASSERT_FALSE(postings->status().ok());
  EXPECT_THAT(postings->status().error().data_corruption().comment, HasSubstr("document repeats"));
}

TEST(BlockSegmentPostings, ADamagedLaterBlockEndsThePostingsWithAnError) {
  auto bytes = testing::write_term_postings(docs_from(range_of(0, 300)), RecordLevel::Basic);
  // 254 is still above the first entry's 127, so the entry check passes and the mismatch appears
  // when the block decodes to 255.
  bytes[6] = 254;  // the second entry's last document: 255 -> 254
  auto postings = open(bytes, 300, RecordLevel::Basic, RecordLevel::Basic);
  ASSERT_TRUE(postings.ok());
  EXPECT_EQ(postings->docs().size(), 128u);
  postings->advance();
  EXPECT_TRUE(postings->docs().empty());
  // The buffer is reset as well as the length, so a caller reading slot 0 without looking at
  // docs() sees the end marker.
  EXPECT_EQ(postings->doc(0), END_OF_DOCS);
  ASSERT_FALSE(postings->status().ok());
  EXPECT_EQ(postings->status().error().kind(), EngineErrorKind::DataCorruption);
  // A failure is final: advancing again does not resume at the intact tail behind the damaged
  // block.
  postings->advance();
  EXPECT_TRUE(postings->docs().empty());
}

}  // namespace
}  // namespace trovex
