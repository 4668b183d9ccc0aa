// Test fixture writers for a field's postings (`.idx` section), positions (`.pos` section) and
// field norms (`.fieldnorm` section), written bit by bit from the formats (postings_format.h,
// positions_format.h, fieldnorm_format.h) and sharing no code with the readers. Each block gets
// the smallest widths that hold its values; skip entries carry safe block maxima (the largest
// term frequency and the smallest field-norm id of the block). Put the sections into a segment
// with CompositeFileWriter. Test-only; single-threaded.
//
// Shape:
//   FieldPostingsWriter field(RecordLevel::WithFreqsAndPositions);
//   TermInfo hello = field.add_term({doc_with_positions(0, {1, 4}), doc_with_positions(3, {0})});
//   field.add_field_tokens(12);                   // once per document: its token count
//   CompositeFileWriter().add_section(0, field.idx_section());
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "trovex/schema/field_options.h"
#include "trovex/termdict/term_info.h"

namespace trovex::testing {

// One document of a term.
struct TermDoc {
  uint32_t doc = 0;
  // Used when `positions` is empty; otherwise the frequency is the number of positions.
  uint32_t term_freq = 1;
  std::vector<uint32_t> positions;  // ascending, for fields that record positions
  uint8_t fieldnorm_id = 0;         // the document's field-norm id, for the block maxima
  uint32_t freq() const { return positions.empty() ? term_freq : static_cast<uint32_t>(positions.size()); }
};

inline TermDoc doc_with_freq(uint32_t doc, uint32_t term_freq) {
  TermDoc d;
  d.doc = doc;
  d.term_freq = term_freq;
  return d;
}
inline TermDoc doc_with_positions(uint32_t doc, std::vector<uint32_t> positions) {
  TermDoc d;
  d.doc = doc;
  d.positions = std::move(positions);
  return d;
}

// Bits needed for the largest value (0 when all are 0).
uint8_t bit_width_of(std::span<const uint32_t> values);
// 128 values in the four-lane layout at `num_bits` bits each (num_bits * 16 bytes).
std::vector<uint8_t> pack_four_lane_block(std::span<const uint32_t> values, uint8_t num_bits);

// A term's postings bytes: skip data and full blocks from 128 documents on, then the VInt tail.
// `strict_delta` writes the full blocks with strict differences (REQUIRES: strictly ascending
// documents and frequencies of at least 1).
// `best_pair_average`: when set, each skip entry holds the (field-norm id, frequency) of its
// block's best document under BM25 with that average length, as other index writers store them,
// in place of the safe maxima (the largest frequency, the smallest id).
std::vector<uint8_t> write_term_postings(std::span<const TermDoc> docs, RecordLevel level, bool strict_delta = false,
                                         std::optional<float> best_pair_average = std::nullopt);
// A position stream's bytes: block count, widths, full blocks, VInt tail.
std::vector<uint8_t> write_position_stream(std::span<const uint32_t> values);
// The stream of a term's documents: per document its first position, then the differences.
std::vector<uint32_t> position_stream_of(std::span<const TermDoc> docs);

class FieldPostingsWriter {
 public:
  explicit FieldPostingsWriter(RecordLevel level, bool strict_delta = false) : level_(level), strict_(strict_delta) {}

  // Appends the term's postings (and, at WithFreqsAndPositions, its positions); answers its
  // TermInfo with spans into postings_data() and pos_section().
  TermInfo add_term(std::span<const TermDoc> docs);
  TermInfo add_term(std::initializer_list<TermDoc> docs) { return add_term(std::span<const TermDoc>(docs.begin(), docs.size())); }
  // The terms added from now on store their blocks' best pairs under that average.
  void best_pair_maxima(float average) { best_pair_average_ = average; }
  // Adds one document's token count of the field to total_tokens.
  void add_field_tokens(uint64_t tokens) { total_tokens_ += tokens; }
  uint64_t total_tokens() const { return total_tokens_; }

  // Every term's postings, the `.idx` section after its token total.
  const std::vector<uint8_t>& postings_data() const { return postings_; }
  // The u64 LE token total, then postings_data().
  std::vector<uint8_t> idx_section() const;
  const std::vector<uint8_t>& pos_section() const { return positions_; }

 private:
  RecordLevel level_;
  bool strict_;
  std::optional<float> best_pair_average_;
  uint64_t total_tokens_ = 0;
  std::vector<uint8_t> postings_;
  std::vector<uint8_t> positions_;
};

// The largest field-norm id whose length is at most `tokens`.
uint8_t fieldnorm_id_of_length(uint32_t tokens);
// A field's `.fieldnorm` section: one id byte per document, from each document's token count.
std::vector<uint8_t> fieldnorm_section(std::span<const uint32_t> token_counts);

}  // namespace trovex::testing
