/*
 * Each test writes one term's postings through the fixture writer, opens them, and compares the
 * iterator with the in-memory documents the bytes were made from. Random documents supply the bulk
 * of the data. Hand-made lists pin block edges, and spans or frequencies altered after writing
 * check that opening or reading is refused. Expected values are computed from the documents rather
 * than hard-coded per seed, so the generator can change without touching the random tests. Reads
 * go through a helper that starts from an empty vector, because the iterator appends positions and
 * does not clear them.
 */
#include "trovex/postings/segment_postings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "trovex-common/stored_bitset.h"
#include "trovex/testing/postings_fixture.h"

namespace trovex {
namespace {

using testing::TermDoc;

// Must exceed every document random_term can make, since the bit arrays below are sized by it. The
// longest list here has 2,199 documents and a gap is at most 3,000, so the worst last document is
// 4 + 2,198 * 3,000 = 6,594,004.
constexpr DocId kMaxDoc = 10'000'000;

// A term of `n` documents with random gaps (some long enough to skip whole blocks), frequencies
// mostly small but now and then in the hundreds, and distinct ascending positions.
std::vector<TermDoc> random_term(uint32_t n, uint32_t seed) {
  // The seed fixes the whole list, so a failure named by its seed can be replayed.
  std::mt19937 rng(seed);
  std::vector<TermDoc> docs;
  uint32_t doc = rng() % 5;
  for (uint32_t i = 0; i < n; ++i) {
    TermDoc d;
    d.doc = doc;
    // About one document in fifty gets 100 to 399 occurrences, the rest 1 to 4, so the sums of
    // frequencies that locate positions grow unevenly within a block.
    const uint32_t freq = rng() % 50 == 0 ? 100 + rng() % 300 : 1 + rng() % 4;
    uint32_t position = rng() % 10;
    for (uint32_t k = 0; k < freq; ++k) {
      d.positions.push_back(position);
      // The step is at least 1, which keeps positions distinct and ascending; one step in about
      // ten may reach 5,000, so the gaps differ widely in size.
      position += 1 + rng() % (rng() % 10 == 0 ? 5000 : 20);
    }
    d.fieldnorm_id = static_cast<uint8_t>(rng());
    docs.push_back(d);
    // The leading 1 keeps documents strictly ascending even when the random part is 0. One gap in
    // about twenty is drawn from up to 3,000, the others from 1 to 8.
    doc += 1 + (rng() % 20 == 0 ? rng() % 3000 : rng() % 8);
  }
  return docs;
}

// One field holding one term.
struct Field {
  testing::FieldPostingsWriter writer;
  TermInfo info;
  FieldPostingsData data;

  // The term has to be added before the sections are taken from the writer, or they would not hold
  // its bytes. The token total is the exact sum of the frequencies, the tightest limit under which
  // all positions still read; a smaller one would make valid positions look damaged.
  Field(RecordLevel level, bool strict, const std::vector<TermDoc>& docs) : writer(level, strict) {
    info = writer.add_term(docs);
    data.postings = FileSlice(OwnedBytes::from_vector(writer.postings_data()));
    data.positions = FileSlice(OwnedBytes::from_vector(writer.pos_section()));
    data.record_level = level;
    data.max_doc = kMaxDoc;
    for (const TermDoc& d : docs) data.total_num_tokens += d.freq();
  }
  // Uses EXPECT rather than ASSERT because a fatal assertion returns void and cannot stand in a
  // function that returns a value.
  SegmentPostings open(RecordLevel requested) const {
    auto postings = segment_postings_for_term(data, info, requested);
    EXPECT_TRUE(postings.ok()) << (postings.ok() ? "" : postings.error().display());
    return std::move(postings).value();
  }
};

// A fresh vector per call means the result is this document's positions and nothing else. The
// postings do not move, so a caller may read the same document again.
std::vector<uint32_t> positions_at(SegmentPostings& postings, uint32_t offset = 0) {
  std::vector<uint32_t> out;
  EXPECT_TRUE(postings.positions_with_offset(offset, out).ok());
  return out;
}

TEST(SegmentPostings, RoundTripsEveryLevelAtTheBlockBoundaries) {
  const RecordLevel levels[] = {RecordLevel::Basic, RecordLevel::WithFreqs, RecordLevel::WithFreqsAndPositions};
  // The counts sit around the block length of 128: nothing, a lone document, one short of a block,
  // exactly one block, one block plus a document, and 1000 = 7 * 128 + 104, several blocks and a
  // tail.
  for (uint32_t n : {0u, 1u, 127u, 128u, 129u, 1000u}) {
    const auto docs = random_term(n, n);
    for (RecordLevel level : levels) {
      for (bool strict : {false, true}) {
        SCOPED_TRACE("n=" + std::to_string(n) + " level=" + record_level_name(level) + " strict=" +
                     std::to_string(strict));
        const Field field(level, strict, docs);
        SegmentPostings postings = field.open(level);
        EXPECT_EQ(postings.estimated_len(), n);
        EXPECT_EQ(postings.has_positions(), level == RecordLevel::WithFreqsAndPositions);
        for (const TermDoc& d : docs) {
          ASSERT_EQ(postings.doc(), d.doc);
          // A field written without frequencies must answer 1 rather than the document's real
          // count.
          EXPECT_EQ(postings.term_freq(), level == RecordLevel::Basic ? 1u : d.freq());
          if (level == RecordLevel::WithFreqsAndPositions) {
            ASSERT_EQ(positions_at(postings), d.positions);
          }
          postings.advance();
        }
        EXPECT_EQ(postings.doc(), END_OF_DOCS);
        // Advancing an exhausted iterator must stay put, and the status check after it tells a
        // normal end from one caused by a damaged block.
        EXPECT_EQ(postings.advance(), END_OF_DOCS);
        EXPECT_TRUE(postings.status().ok());

        // Documents only: the same documents, frequency 1.
        SegmentPostings basic = field.open(RecordLevel::Basic);
        for (const TermDoc& d : docs) {
          ASSERT_EQ(basic.doc(), d.doc);
          ASSERT_EQ(basic.term_freq(), 1u);
          basic.advance();
        }
        EXPECT_EQ(basic.doc(), END_OF_DOCS);
      }
    }
  }
}

// The term's documents as a dense term's bits.
DenseTerm bits_of(const std::vector<TermDoc>& docs) {
  // One bit per document number, 64 to a word: document 130 is bit 2 of word 2. The bits must hold
  // exactly the term's documents, because the postings count them to find an entry's index.
  DenseTerm bits;
  bits.words.assign(kMaxDoc / 64 + 1, 0);
  for (const TermDoc& d : docs) bits.words[d.doc >> 6] |= uint64_t{1} << (d.doc & 63);
  bits.doc_freq = static_cast<uint32_t>(docs.size());
  return bits;
}

// Random operation sequences against a plain vector of the term's documents, walked by the
// postings alone and through their bits (near seeks decode the block, far ones count bits).
TEST(SegmentPostings, FollowsAVectorModelUnderRandomOperations) {
  // Runs go in pairs sharing a seed: 2 and 3 both use seed 1, 24 and 25 use seed 12. The even run
  // walks the blocks alone and the odd one through the bits, over the same documents and the same
  // operations.
  for (uint32_t run = 2; run <= 25; ++run) {
    const uint32_t seed = run / 2;
    const bool by_bits = run % 2 == 1;
    std::mt19937 rng(seed * 7919);
    const auto docs = random_term(200 + rng() % 2000, seed);
    const Field field(RecordLevel::WithFreqsAndPositions, seed % 2 == 0, docs);
    SegmentPostings postings = field.open(RecordLevel::WithFreqsAndPositions);
    const DenseTerm bits = bits_of(docs);
    if (by_bits) postings.walk_by_bits(&bits);
    size_t at = 0;  // the model's current index
    // An index past the last document maps to END_OF_DOCS, so the model and the postings can be
    // compared after any step, the last one included.
    auto model_doc = [&] { return at < docs.size() ? docs[at].doc : END_OF_DOCS; };
    // Stops once the model is exhausted, because the reading case indexes docs[at] and the seek
    // case adds to the current document, which must not be END_OF_DOCS.
    for (int step = 0; step < 400 && at < docs.size(); ++step) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " by bits " + std::to_string(by_bits) + " step " +
                   std::to_string(step));
      switch (rng() % 5) {
        case 0:
          ++at;
          ASSERT_EQ(postings.advance(), model_doc());
          break;
        case 1: {
          const DocId current = model_doc();
          // A quarter of the targets lie at or up to 49 below the current document and must not
          // move the iterator; the min keeps the subtraction from wrapping below 0. The others
          // reach under 300 or under 40,000 ahead, to get both near seeks and ones that leave the
          // block.
          const DocId target = rng() % 4 == 0 ? current - std::min<DocId>(current, rng() % 50)
                                              : current + rng() % (rng() % 3 == 0 ? 40000 : 300);
          while (at < docs.size() && docs[at].doc < target) ++at;
          ASSERT_EQ(postings.seek(target), model_doc());
          break;
        }
        case 2: {
          DocBatch batch;
          const size_t got = postings.fill_batch(batch);
          // A batch is full unless fewer documents remain: with 30 left it must return 30, and the
          // model then moves by the same number.
          const size_t expected = std::min<size_t>(kDocBatchSize, docs.size() - at);
          ASSERT_EQ(got, expected);
          for (size_t k = 0; k < got; ++k) ASSERT_EQ(batch[k], docs[at + k].doc);
          at += got;
          break;
        }
        // Cases 3 and 4 both read, so two steps in five check frequency and positions wherever the
        // earlier moves ended. The comparison after the switch then shows that reading left the
        // iterator in place.
        default:
          ASSERT_EQ(postings.term_freq(), docs[at].freq());
          ASSERT_EQ(positions_at(postings, 3), [&] {
            auto shifted = docs[at].positions;
            for (auto& p : shifted) p += 3;
            return shifted;
          }());
      }
      ASSERT_EQ(postings.doc(), model_doc());
    }
    if (seed % 2 == 0) {
      EXPECT_EQ(postings.count_all(), docs.size() - std::min(at, docs.size()));
    } else {
      // Document d is bit d % 8 of byte d / 8. Documents divisible by 3 stay cleared, as if
      // deleted.
      std::vector<uint8_t> alive(kMaxDoc / 8 + 1, 0);
      uint32_t expected = 0;
      for (size_t i = 0; i < docs.size(); ++i) {
        if (docs[i].doc % 3 == 0) continue;
        alive[docs[i].doc / 8] |= static_cast<uint8_t>(1u << (docs[i].doc % 8));
        // Bits are set for documents already passed as well, but only those from the current one
        // on are expected, so a count that started over from the beginning would show.
        expected += i >= at;
      }
      EXPECT_EQ(postings.count(StoredBitset(OwnedBytes::from_vector(alive), kMaxDoc)), expected);
    }
    // Both ways of counting consume the postings.
    EXPECT_EQ(postings.doc(), END_OF_DOCS);
  }
}

TEST(SegmentPostings, SeekAndBatchEdges) {
  std::vector<TermDoc> docs;
  // Entry i is document 10 + 3 * i. The 300 entries make two full blocks, 0 to 127 and 128 to 255,
  // and a tail of 44.
  for (uint32_t i = 0; i < 300; ++i) docs.push_back(testing::doc_with_freq(10 + 3 * i, 2));
  const Field field(RecordLevel::WithFreqs, false, docs);

  SegmentPostings postings = field.open(RecordLevel::WithFreqs);
  // 401 is not in the list; the next document is entry 131, 10 + 3 * 131 = 403, in the second
  // block, so the seek must skip the first.
  EXPECT_EQ(postings.seek(401), 403u);
  EXPECT_EQ(postings.seek(403), 403u);  // at or below the current document: no move
  EXPECT_EQ(postings.seek(5), 403u);
  EXPECT_EQ(postings.advance(), 406u);
  EXPECT_EQ(postings.seek(3 * 299 + 10), 3u * 299 + 10);  // the last document, in the tail
  EXPECT_EQ(postings.seek(3 * 299 + 11), END_OF_DOCS);
  EXPECT_EQ(postings.seek(END_OF_DOCS), END_OF_DOCS);

  postings = field.open(RecordLevel::WithFreqs);
  // Seeks to the end straight from the first document, where the seeks above had already reached
  // the tail.
  EXPECT_EQ(postings.seek(END_OF_DOCS), END_OF_DOCS);

  // 100 documents left: batches of 64, 36, then none.
  postings = field.open(RecordLevel::WithFreqs);
  postings.seek(10 + 3 * 200);
  DocBatch batch;
  EXPECT_EQ(postings.fill_batch(batch), 64u);
  EXPECT_EQ(batch[0], 610u);
  // The batch took entries 200 to 263, crossing from the second block into the tail at 256, and
  // leaves the iterator on entry 264, document 802.
  EXPECT_EQ(postings.doc(), 10u + 3 * 264);
  EXPECT_EQ(postings.fill_batch(batch), 36u);
  EXPECT_EQ(postings.fill_batch(batch), 0u);

  postings = field.open(RecordLevel::WithFreqs);
  for (int i = 0; i < 130; ++i) postings.advance();
  // Entry 130 is current, so 126 documents remain in the second block and 44 in the tail. The
  // second count finds none because the first ran to the end.
  EXPECT_EQ(postings.count_all(), 170u);
  EXPECT_EQ(postings.count_all(), 0u);
}

TEST(SegmentPostings, SingleDocumentAndEmptyPostings) {
  const Field field(RecordLevel::WithFreqsAndPositions, false, {testing::doc_with_positions(42, {3, 8})});
  SegmentPostings one = field.open(RecordLevel::WithFreqsAndPositions);
  EXPECT_EQ(one.doc(), 42u);
  EXPECT_EQ(one.estimated_len(), 1u);
  EXPECT_EQ(positions_at(one, 10), (std::vector<uint32_t>{13, 18}));
  EXPECT_EQ(one.advance(), END_OF_DOCS);

  SegmentPostings empty = SegmentPostings::empty();
  EXPECT_EQ(empty.doc(), END_OF_DOCS);
  EXPECT_EQ(empty.doc_freq(), 0u);
  EXPECT_EQ(empty.estimated_len(), 0u);
  EXPECT_EQ(empty.advance(), END_OF_DOCS);
  // END_OF_DOCS is already at or above any permitted target, so the seek returns at once without
  // looking for a block.
  EXPECT_EQ(empty.seek(7), END_OF_DOCS);
  DocBatch batch;
  EXPECT_EQ(empty.fill_batch(batch), 0u);
  EXPECT_EQ(empty.count_all(), 0u);
  EXPECT_TRUE(positions_at(empty).empty());
  EXPECT_TRUE(empty.block_postings().block_loaded());
  EXPECT_EQ(empty.block_postings().freq_mode(), FreqMode::Ignore);
}

TEST(SegmentPostings, PositionsOnlyWhereTheFieldRecordsThem) {
  const std::vector<TermDoc> docs = {testing::doc_with_freq(1, 4), testing::doc_with_freq(5, 2)};
  const Field field(RecordLevel::WithFreqs, false, docs);
  // Asking for more than the field records is no error: the postings open at the field's level,
  // with frequencies but no positions.
  SegmentPostings postings = field.open(RecordLevel::WithFreqsAndPositions);
  EXPECT_FALSE(postings.has_positions());
  EXPECT_EQ(postings.term_freq(), 4u);
  std::vector<uint32_t> out{99};
  EXPECT_TRUE(postings.positions_with_offset(0, out).ok());
  // Reading without positions succeeds and leaves what the caller's vector already held.
  EXPECT_EQ(out, std::vector<uint32_t>{99});
}

TEST(SegmentPostings, RefusesSpansOutsideTheFieldData) {
  const Field field(RecordLevel::WithFreqsAndPositions, false, random_term(10, 3));
  // The first span also ends too far, yet its start is what must be reported, so the expected
  // texts depend on the order of the checks.
  auto bad_spans = [](uint64_t len) {
    return std::vector<std::pair<ByteRange, const char*>>{
        {{len + 1, len + 2}, "assertion failed: start <= orig_range.end"},
        {{3, 2}, "assertion failed: end >= start"},
        {{0, len + 1}, "assertion failed: end <= orig_range.end"},
    };
  };
  for (bool in_positions : {false, true}) {
    for (const auto& [span, text] : bad_spans(in_positions ? field.data.positions.len() : field.data.postings.len())) {
      // Starts from the good term info each time and spoils one span, so the error can come from
      // that span alone.
      TermInfo info = field.info;
      (in_positions ? info.positions_span : info.postings_span) = span;
      auto postings = segment_postings_for_term(field.data, info, RecordLevel::WithFreqsAndPositions);
      ASSERT_FALSE(postings.ok()) << text;
      EXPECT_THAT(postings.error().data_corruption().comment, ::testing::HasSubstr(text));
    }
  }
}

// Reopened in place over postings already walked (frequencies, positions sums, a later block),
// they read the new term as freshly opened ones do; a refused term leaves them empty.
TEST(SegmentPostings, OpeningInPlaceForgetsWhatThePostingsHeld) {
  const Field first(RecordLevel::WithFreqsAndPositions, false, random_term(1000, 5));
  const auto docs = random_term(300, 6);
  const Field positioned(RecordLevel::WithFreqsAndPositions, true, docs);
  const Field basic(RecordLevel::Basic, false, docs);
  struct Case {
    const Field* field;
    RecordLevel requested;
  };
  // The three cases replace the decoder with another term's, drop it for a documents-only read,
  // and move to a field without frequencies, where stale ones would show as a term_freq other than
  // 1.
  for (const Case& c : {Case{&positioned, RecordLevel::WithFreqsAndPositions}, Case{&positioned, RecordLevel::Basic},
                        Case{&basic, RecordLevel::WithFreqs}}) {
    SCOPED_TRACE(record_level_name(c.requested));
    SegmentPostings postings = first.open(RecordLevel::WithFreqsAndPositions);
    // Moves past the first block and then reads positions, so that the cursor and the sums kept
    // for a block hold values of the old term when the postings are reopened.
    postings.seek(postings.block_postings().skip_reader().last_doc_in_block() + 500);
    positions_at(postings);
    ASSERT_TRUE(postings.open_in_place(c.field->data, c.field->info, c.requested).ok());
    SegmentPostings fresh = c.field->open(c.requested);
    EXPECT_EQ(postings.has_positions(), fresh.has_positions());
    EXPECT_EQ(postings.estimated_len(), 300u);
    for (; fresh.doc() != END_OF_DOCS; fresh.advance(), postings.advance()) {
      ASSERT_EQ(postings.doc(), fresh.doc());
      ASSERT_EQ(postings.term_freq(), fresh.term_freq());
      if (fresh.has_positions()) ASSERT_EQ(positions_at(postings), positions_at(fresh));
    }
    // The fresh postings drive the loop, so this catches reopened ones that still have documents
    // left.
    EXPECT_EQ(postings.doc(), END_OF_DOCS);
  }

  // The same object goes through both refusals: the first finds it on the old term, the second
  // finds it already empty. With the positions span spoiled the postings span is good, yet no
  // documents may remain.
  SegmentPostings postings = first.open(RecordLevel::WithFreqsAndPositions);
  for (bool in_positions : {false, true}) {
    TermInfo info = positioned.info;
    (in_positions ? info.positions_span : info.postings_span) = ByteRange{0, 1u << 30};
    EXPECT_FALSE(postings.open_in_place(positioned.data, info, RecordLevel::WithFreqsAndPositions).ok());
    EXPECT_EQ(postings.doc(), END_OF_DOCS);
    EXPECT_EQ(postings.estimated_len(), 0u);
    EXPECT_FALSE(postings.has_positions());
    // The refusal is reported by the return value only; status() is that of the empty postings.
    EXPECT_TRUE(postings.status().ok());
  }
}

TEST(SegmentPostings, AFrequencyBeyondThePositionsIsRefusedBeforeAllocating) {
  // The postings claim 2^31 positions for the document; the positions hold one value.
  testing::FieldPostingsWriter writer(RecordLevel::WithFreqsAndPositions);
  const std::vector<TermDoc> docs = {testing::doc_with_freq(2, 2147483648u)};
  TermInfo info = writer.add_term(docs);
  const auto positions = testing::write_position_stream(std::vector<uint32_t>{7});
  // The token total is left out and so is 0, which means the claimed count exceeds the field's
  // limit as well as the one stored value.
  FieldPostingsData data{FileSlice(OwnedBytes::from_vector(writer.postings_data())),
                         FileSlice(OwnedBytes::from_vector(positions)), RecordLevel::WithFreqsAndPositions, 10};
  info.positions_span = {0, positions.size()};
  auto postings = segment_postings_for_term(data, info, RecordLevel::WithFreqsAndPositions);
  // Opening succeeds, as the frequency is checked against the positions only when they are asked
  // for.
  ASSERT_TRUE(postings.ok());
  // Asked before any room is made (a phrase asks it for its own lists), and by the read.
  Status sized;
  EXPECT_FALSE(postings->may_size_positions(sized));
  ASSERT_FALSE(sized.ok());
  EXPECT_EQ(sized.error().kind(), EngineErrorKind::DataCorruption);
  std::vector<uint32_t> out{1, 2};
  // Spare capacity could hide an allocation. Shrinking is only a request to the library, so the
  // capacity is read back afterwards instead of being taken as 2.
  out.shrink_to_fit();
  const size_t room = out.capacity();
  const Status read = postings->positions_with_offset(0, out);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind(), EngineErrorKind::DataCorruption);
  EXPECT_EQ(out, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(out.capacity(), room) << "room was made for the claimed positions";
}

TEST(SegmentPostings, WidthZeroPositionBlocksCannotOutgrowTheFieldsTokens) {
  // 1000 width-0 blocks: 128,000 values of 0 from 1002 bytes, which a frequency of 128,000 would read.
  const auto positions = testing::write_position_stream(std::vector<uint32_t>(128000, 0));
  ASSERT_EQ(positions.size(), 1002u);
  testing::FieldPostingsWriter writer(RecordLevel::WithFreqsAndPositions);
  TermInfo info = writer.add_term({testing::doc_with_freq(2, 128000)});
  info.positions_span = {0, positions.size()};
  FieldPostingsData data{FileSlice(OwnedBytes::from_vector(writer.postings_data())),
                         FileSlice(OwnedBytes::from_vector(positions)), RecordLevel::WithFreqsAndPositions, 10};
  // The values straddle the limit: a total of 127,999 is one short and refused, 128,000 is exactly
  // enough. The bytes could supply the values in every case, so the total alone decides.
  for (const uint64_t tokens : {uint64_t{0}, uint64_t{10}, uint64_t{127999}, uint64_t{128000}}) {
    data.total_num_tokens = tokens;
    auto postings = segment_postings_for_term(data, info, RecordLevel::WithFreqsAndPositions);
    ASSERT_TRUE(postings.ok());
    std::vector<uint32_t> out;
    const Status read = postings->positions(out);
    EXPECT_EQ(read.ok(), tokens == 128000) << tokens;
    EXPECT_EQ(out.size(), tokens == 128000 ? 128000u : 0u) << tokens;
    if (!read.ok()) {
      EXPECT_EQ(read.error().kind(), EngineErrorKind::DataCorruption);
    }
  }
}

TEST(SegmentPostings, PhraseOffsetsCountFromTheLargest) {
  const Field field(RecordLevel::WithFreqsAndPositions, false, {testing::doc_with_positions(0, {5})});
  std::vector<std::pair<uint32_t, SegmentPostings>> terms;
  terms.emplace_back(0, field.open(RecordLevel::WithFreqsAndPositions));
  terms.emplace_back(2, field.open(RecordLevel::WithFreqsAndPositions));
  terms.emplace_back(1, SegmentPostings::empty());
  // The offsets 0, 2 and 1 become 2, 0 and 1, in the order given, and the empty postings keep
  // their place.
  auto with_offsets = phrase_postings_with_offsets(std::move(terms), 2);
  ASSERT_EQ(with_offsets.size(), 3u);
  EXPECT_EQ(with_offsets[0].offset, 2u);
  EXPECT_EQ(with_offsets[1].offset, 0u);
  EXPECT_EQ(with_offsets[2].offset, 1u);
  EXPECT_EQ(with_offsets[2].postings.doc(), END_OF_DOCS);
  // Position 5 of the term at offset 0 reads as 5 + 2 = 7. The term at offset 2 of the same
  // occurrence would stand at 7 and read as 7 + 0, so a phrase match is a value common to its
  // terms.
  EXPECT_EQ(positions_at(with_offsets[0].postings, with_offsets[0].offset), std::vector<uint32_t>{7});
}

}  // namespace
}  // namespace trovex
