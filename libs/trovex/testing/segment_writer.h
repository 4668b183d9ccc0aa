// Test fixture writer for whole segments: every file a segment reader opens (.term, .idx, .pos,
// .fast, .fieldnorm, .store) and the deletion file, from a small description of the documents.
// Text fields only; each term lists its documents, each document one position per term it holds,
// or each document lists its tokens with their positions (as a tokenizer made them) and its
// stored values. Fast-field columns are given as column bytes (trovex-columnar's column writer) and
// written into the segment's columnar body; without any the body holds no column.
// Also the generator of a synthetic library shaped like the installed one (nine fields,
// 357,555 documents in 16 segments) for benchmarks. Test-only; single-threaded.
//
// Shape:
//   WholeSegment segment("0000000000000000000000000000000a", 10);
//   segment.add_term(0, "grace", {1, 4, 7}).delete_docs({4}, 3);
//   fixture.add_segment(segment.build());
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "trovex-columnar/testing/columnar_writer.h"
#include "trovex/schema/field_options.h"
#include "trovex/testing/index_fixture.h"

namespace trovex::testing {

// The body of a deletion file: u32 max_value, then u64 words with every document's bit set
// except the deleted ones'.
std::vector<uint8_t> deletion_file_body(uint32_t max_doc, const std::vector<uint32_t>& deleted_docs);

class WholeSegment {
 public:
  WholeSegment(std::string segment_id, uint32_t max_doc) : segment_id_(std::move(segment_id)), max_doc_(max_doc) {}

  // `docs` ascending, below max_doc; the field must be a positions-recording text field.
  WholeSegment& add_term(uint32_t field, const std::string& text, std::vector<uint32_t> docs);
  // The document's words in the field, split at spaces, at positions 0, 1, 2, ...; terms added
  // with add_term come after them.
  WholeSegment& add_text(uint32_t field, uint32_t doc, const std::string& text);
  // A column of the segment's ".fast" body, under its column name (a JSON path's segments joined
  // by 0x01); its index must cover max_doc documents.
  WholeSegment& add_fast_column(columnar::testing::ColumnFixture column) {
    fast_columns_.push_back(std::move(column));
    return *this;
  }
  // The document's tokens in the field at the given positions (distinct per text). A document's
  // token count is the number of its tokens; do not mix with add_text or add_term in one field.
  WholeSegment& add_tokens(uint32_t field, uint32_t doc, const std::vector<std::pair<std::string, uint32_t>>& tokens);
  // What the field's postings record (default: frequencies and positions). A field named here
  // gets its sections even when no document holds a term of it.
  WholeSegment& field_record(uint32_t field, RecordLevel level);
  // The document's stored values (field, text) in this order. Once any document is stored this
  // way, documents without values are stored empty instead of with the default text.
  WholeSegment& store_document(uint32_t doc, std::vector<std::pair<uint32_t, std::string>> values);
  // Marks the documents deleted under the delete opstamp.
  WholeSegment& delete_docs(std::vector<uint32_t> docs, uint64_t opstamp);
  // Each document stored as {field 0: "doc {segment_id}/{n}"}, unless this is false.
  // Text fields' skip entries hold each block's best (field-norm id, frequency) under BM25 with
  // the field's average length in this segment, as other index writers store them.
  WholeSegment& best_pair_block_maxima() {
    best_pair_maxima_ = true;
    return *this;
  }
  WholeSegment& store_documents(bool store) {
    store_documents_ = store;
    return *this;
  }

  SegmentFixture build() const;

 private:
  std::string segment_id_;
  uint32_t max_doc_;
  std::map<uint32_t, std::map<std::string, std::vector<uint32_t>>> terms_;  // field -> text -> docs
  std::map<uint32_t, std::map<uint32_t, std::string>> texts_;  // field -> doc -> words
  std::vector<columnar::testing::ColumnFixture> fast_columns_;
  // field -> text -> doc -> positions, from add_tokens
  std::map<uint32_t, std::map<std::string, std::map<uint32_t, std::vector<uint32_t>>>> tokens_;
  std::map<uint32_t, std::vector<uint32_t>> token_counts_;  // field -> per doc, from add_tokens
  std::map<uint32_t, RecordLevel> record_levels_;
  std::map<uint32_t, std::vector<std::pair<uint32_t, std::string>>> stored_;  // doc -> values
  std::vector<uint32_t> deleted_;
  uint64_t delete_opstamp_ = 0;
  bool store_documents_ = true;
  bool best_pair_maxima_ = false;
};

// The stored text of document `doc` of a WholeSegment.
std::string whole_segment_doc_text(const std::string& segment_id, uint32_t doc);

// Sizes of the 16 segments of the synthetic library, summing to 357,555.
std::vector<uint32_t> synthetic_library_segment_sizes();
// Writes the synthetic library (installed schema, a few deletions, one common and some rarer body
// terms per segment) into `fixture` and answers nothing; call fixture.write() afterwards.
void add_synthetic_library(IndexFixture& fixture);

}  // namespace trovex::testing
