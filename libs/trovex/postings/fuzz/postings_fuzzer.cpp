// Drives the postings and positions readers with arbitrary bytes: a small header chooses the
// record levels, the document frequency and max_doc, then come the term's postings bytes and its
// positions bytes. Any abort or sanitizer report is a failure, and so is a document handed out
// that does not rise strictly or is not below max_doc: damaged input must come back as an error
// or an early end, never as a crash, a repeated or an out-of-range document.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "trovex-common/file_slice.h"
#include "trovex/positions/position_decoder.h"
#include "trovex/postings/segment_postings.h"

namespace {

using namespace trovex;

constexpr size_t kHeaderBytes = 11;

uint32_t u32_at(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A small generator seeded from the input, so each input runs one fixed operation sequence.
struct Steps {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
};

void check(bool holds) {
  if (!holds) __builtin_trap();
}

void drive_postings(SegmentPostings& postings, DocId max_doc, Steps& steps) {
  DocId previous = postings.doc();
  check(previous == END_OF_DOCS || previous < max_doc);
  std::vector<uint32_t> positions;
  DocBatch batch;
  for (int step = 0; step < 2000 && postings.doc() != END_OF_DOCS; ++step) {
    DocId doc = postings.doc();
    // Whether the iterator must stand on a later document than before this step.
    bool moves = false;
    switch (steps.next() % 5) {
      case 0:
        doc = postings.advance();
        moves = true;
        break;
      case 1: {
        const uint64_t target = uint64_t{doc} + steps.next() % 5000;
        doc = postings.seek(static_cast<DocId>(std::min<uint64_t>(target, END_OF_DOCS)));
        check(doc >= std::min<uint64_t>(target, END_OF_DOCS));
        break;
      }
      case 2: {
        const size_t got = postings.fill_batch(batch);
        for (size_t k = 0; k < got; ++k) {
          check((k == 0 ? batch[k] == previous : batch[k] > previous) && batch[k] < max_doc);
          previous = batch[k];
        }
        doc = postings.doc();
        moves = got > 0;
        break;
      }
      case 3:
        positions.clear();
        (void)postings.positions_with_offset(steps.next(), positions);
        break;
      default: (void)postings.term_freq(); break;
    }
    check(doc == END_OF_DOCS || ((moves ? doc > previous : doc >= previous) && doc < max_doc));
    if (doc != END_OF_DOCS) previous = doc;
  }
}

void drive_positions(const OwnedBytes& bytes, Steps& steps) {
  auto decoder = PositionDecoder::open(bytes);
  if (!decoder.ok()) return;
  std::vector<uint32_t> out;
  for (int i = 0; i < 20; ++i) {
    const uint64_t from = decoder->num_values() == 0 ? 0 : steps.next() % (decoder->num_values() + 2);
    out.assign(steps.next() % 300, 0);
    (void)decoder->read(from, out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  const auto field_level = static_cast<RecordLevel>(data[0] % 3);
  const auto requested = static_cast<RecordLevel>((data[0] / 3) % 3);
  const uint32_t doc_freq = u32_at(data + 1);
  const DocId max_doc = u32_at(data + 5);
  const size_t postings_len = std::min<size_t>(size - kHeaderBytes, data[9] | size_t{data[10]} << 8);
  const std::vector<uint8_t> postings(data + kHeaderBytes, data + kHeaderBytes + postings_len);
  const std::vector<uint8_t> positions(data + kHeaderBytes + postings_len, data + size);

  Steps steps{size};
  for (size_t i = 0; i < size; ++i) steps.state = steps.state * 31 + data[i];

  FieldPostingsData field;
  field.postings = FileSlice(OwnedBytes::from_vector(postings));
  field.positions = FileSlice(OwnedBytes::from_vector(positions));
  field.record_level = field_level;
  field.max_doc = max_doc;
  field.total_num_tokens = steps.next();
  TermInfo info;
  info.doc_freq = doc_freq;
  info.postings_span = {0, postings.size()};
  info.positions_span = {0, positions.size()};

  auto opened = segment_postings_for_term(field, info, requested);
  if (opened.ok()) {
    drive_postings(*opened, max_doc, steps);
    auto again = segment_postings_for_term(field, info, requested);
    check(again.ok());
    (void)again->count_all();
  }
  auto blocks = block_postings_for_term(field, info, requested);
  if (blocks.ok()) {
    std::optional<DocId> last;
    for (int i = 0; i < 1000 && !blocks->docs().empty(); ++i) {
      for (DocId doc : blocks->docs()) {
        check(doc < max_doc && (!last || doc > *last));
        last = doc;
      }
      blocks->advance();
    }
  }
  drive_positions(OwnedBytes::from_vector(positions), steps);
  return 0;
}
