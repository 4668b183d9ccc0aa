/*
 * Encodes one field's postings, positions and field norms as section bytes. add_term passes a
 * term's documents to write_term_postings and, if positions are recorded, through
 * position_stream_of to write_position_stream; both pack full blocks with pack_four_lane_block and
 * write the rest as VInts. The results are appended to buffers shared by the field's terms, so the
 * returned spans follow the order of the calls. Field norms are encoded separately, from token
 * counts.
 */
#include "trovex/testing/postings_fixture.h"

#include <algorithm>
#include <bit>

#include "trovex/fieldnorm/fieldnorm_format.h"
#include "trovex/positions/positions_format.h"
#include "trovex/postings/postings_format.h"
#include "trovex/testing/index_fixture.h"

namespace trovex::testing {
namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t value) { append_u32_le(out, value); }

}  // namespace

uint8_t bit_width_of(std::span<const uint32_t> values) {
  uint32_t all = 0;
  // The OR has the same highest set bit as the largest value: 1, 4 and 2 give 7, so 3 bits.
  for (uint32_t v : values) all |= v;
  return static_cast<uint8_t>(32 - std::countl_zero(all));
}

// Needs a full block of values, and bits above `num_bits` are dropped. A width of 0 gives no
// bytes.
std::vector<uint8_t> pack_four_lane_block(std::span<const uint32_t> values, uint8_t num_bits) {
  std::vector<uint8_t> bytes(size_t{num_bits} * kFourLaneBytesPerBit, 0);
  for (uint32_t i = 0; i < kPostingsBlockLen; ++i) {
    const uint32_t lane = i % kFourLaneLanes;
    const uint32_t number = i / kFourLaneLanes;
    for (uint32_t b = 0; b < num_bits; ++b) {
      if (((values[i] >> b) & 1) == 0) continue;
      // Each lane is its own run of 32-bit words, interleaved with the others, and a value may
      // cross two words. At 5 bits, value 26 is number 6 of lane 2 and takes lane bits 30 to 34;
      // its bit 3 is lane bit 33, so word 1, bit 1, in byte 16 + 8 = 24.
      const uint32_t lane_bit = number * num_bits + b;
      const uint32_t word = lane_bit / 32;
      const uint32_t bit_in_word = lane_bit % 32;
      bytes[16 * word + 4 * lane + bit_in_word / 8] |= static_cast<uint8_t>(1u << (bit_in_word % 8));
    }
  }
  return bytes;
}

std::vector<uint8_t> write_term_postings(std::span<const TermDoc> docs, RecordLevel level, bool strict_delta,
                                         std::optional<float> best_pair_average) {
  const bool with_freqs = level != RecordLevel::Basic;
  const size_t full_blocks = docs.size() / kPostingsBlockLen;
  std::vector<uint8_t> skip;
  std::vector<uint8_t> blocks;
  uint32_t previous_last = 0;
  for (size_t block = 0; block < full_blocks; ++block) {
    const auto block_docs = docs.subspan(block * kPostingsBlockLen, kPostingsBlockLen);
    std::vector<uint32_t> deltas(kPostingsBlockLen);
    std::vector<uint32_t> freqs(kPostingsBlockLen);
    uint32_t previous = previous_last;
    uint32_t freq_sum = 0;
    uint32_t max_freq = 0;
    uint8_t min_fieldnorm = 255;
    for (uint32_t i = 0; i < kPostingsBlockLen; ++i) {
      const TermDoc& d = block_docs[i];
      // Documents 5, 6, 9 at the start of a term become 5, 0, 2 in strict form and 5, 1, 3
      // otherwise. A repeated document or a frequency of 0 would wrap to a huge value in strict
      // form.
      if (strict_delta) {
        // The first strict block counts from one below zero.
        deltas[i] = (block == 0 && i == 0) ? d.doc : d.doc - previous - 1;
        freqs[i] = d.freq() - 1;
      } else {
        deltas[i] = d.doc - previous;
        freqs[i] = d.freq();
      }
      previous = d.doc;
      freq_sum += d.freq();
      max_freq = std::max(max_freq, d.freq());
      min_fieldnorm = std::min(min_fieldnorm, d.fieldnorm_id);
    }
    // Replaces the maxima gathered above with a pair taken from a single document; those maxima
    // may come from two different ones.
    if (best_pair_average) {
      // BM25 grows with tf / (tf + k1 (1 - b + b L / avg)): the first block document with the most.
      float best = -1.0f;
      for (const TermDoc& d : block_docs) {
        const float tf = static_cast<float>(d.freq());
        const float length = static_cast<float>(FIELDNORM_TO_LENGTH[d.fieldnorm_id]);
        // With a length equal to the average, a frequency of 2 gives 2 / (1.2 + 2) = 0.625.
        const float share = tf / (((length * 0.75f) / *best_pair_average + 0.25f) * 1.2f + tf);
        if (share > best) {
          best = share;
          max_freq = d.freq();
          min_fieldnorm = d.fieldnorm_id;
        }
      }
    }
    const uint8_t doc_bits = bit_width_of(deltas);
    const uint8_t freq_bits = with_freqs ? bit_width_of(freqs) : 0;
    put_u32(skip, previous);
    skip.push_back(static_cast<uint8_t>(doc_bits | (strict_delta ? kSkipStrictDeltaFlag : 0)));
    if (with_freqs) {
      skip.push_back(freq_bits);
      // Sums the real frequencies, even where strict form packs them reduced by one.
      if (level == RecordLevel::WithFreqsAndPositions) put_u32(skip, freq_sum);
      skip.push_back(min_fieldnorm);
      // Capped before the cast, which would otherwise keep only the low byte and turn 256 into 0.
      skip.push_back(static_cast<uint8_t>(std::min<uint32_t>(max_freq, kStoredTermFreqSaturated)));
    }
    const auto doc_block = pack_four_lane_block(deltas, doc_bits);
    blocks.insert(blocks.end(), doc_block.begin(), doc_block.end());
    if (with_freqs) {
      const auto freq_block = pack_four_lane_block(freqs, freq_bits);
      blocks.insert(blocks.end(), freq_block.begin(), freq_block.end());
    }
    // Carried over so that the next block, or the tail, counts from this block's last document.
    previous_last = previous;
  }
  // The tail counts plain differences from the last full block's last document.
  const auto tail = docs.subspan(full_blocks * kPostingsBlockLen);
  uint32_t previous = previous_last;
  for (const TermDoc& d : tail) {
    append_vint(blocks, d.doc - previous);
    previous = d.doc;
  }
  if (with_freqs) {
    // The tail holds all documents first and then all frequencies, unreduced even in strict form.
    for (const TermDoc& d : tail) append_vint(blocks, d.freq());
  }
  std::vector<uint8_t> out;
  // Without a full block there is no length prefix either, so a reader needs the document count to
  // know which shape it has.
  if (full_blocks > 0) {
    append_vint(out, skip.size());
    out.insert(out.end(), skip.begin(), skip.end());
  }
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

std::vector<uint32_t> position_stream_of(std::span<const TermDoc> docs) {
  std::vector<uint32_t> stream;
  for (const TermDoc& d : docs) {
    // Restarts for each document: positions {1, 4} and {0} give 1, 3, 0. No separator is written,
    // so the frequencies are needed to split the stream.
    uint32_t previous = 0;
    for (uint32_t position : d.positions) {
      stream.push_back(position - previous);
      previous = position;
    }
  }
  return stream;
}

std::vector<uint8_t> write_position_stream(std::span<const uint32_t> values) {
  const size_t full_blocks = values.size() / kPositionBlockLen;
  std::vector<uint8_t> out;
  // Written even when it is zero, so an empty stream is the single byte 0x80.
  append_vint(out, full_blocks);
  std::vector<uint8_t> widths;
  std::vector<uint8_t> blocks;
  for (size_t block = 0; block < full_blocks; ++block) {
    const auto block_values = values.subspan(block * kPositionBlockLen, kPositionBlockLen);
    const uint8_t width = bit_width_of(block_values);
    widths.push_back(width);
    // The packer reads kPostingsBlockLen values, so kPositionBlockLen must not be smaller.
    const auto packed = pack_four_lane_block(block_values, width);
    blocks.insert(blocks.end(), packed.begin(), packed.end());
  }
  out.insert(out.end(), widths.begin(), widths.end());
  out.insert(out.end(), blocks.begin(), blocks.end());
  for (uint32_t v : values.subspan(full_blocks * kPositionBlockLen)) append_vint(out, v);
  return out;
}

TermInfo FieldPostingsWriter::add_term(std::span<const TermDoc> docs) {
  TermInfo info;
  info.doc_freq = static_cast<uint32_t>(docs.size());
  const auto postings = write_term_postings(docs, level_, strict_, best_pair_average_);
  // Taken before the append, so the old size is where this term starts. The spans do not count the
  // eight-byte token total that idx_section puts in front.
  info.postings_span = {postings_.size(), postings_.size() + postings.size()};
  postings_.insert(postings_.end(), postings.begin(), postings.end());
  // Stays empty, at the current end, for levels without positions.
  info.positions_span = {positions_.size(), positions_.size()};
  if (level_ == RecordLevel::WithFreqsAndPositions) {
    const auto positions = write_position_stream(position_stream_of(docs));
    positions_.insert(positions_.end(), positions.begin(), positions.end());
    info.positions_span.end = positions_.size();
  }
  return info;
}

std::vector<uint8_t> FieldPostingsWriter::idx_section() const {
  std::vector<uint8_t> out;
  append_u64_le(out, total_tokens_);
  out.insert(out.end(), postings_.begin(), postings_.end());
  return out;
}

// Stops at the first longer id, which relies on lengths rising with the id. The bound keeps very
// large counts at the last id.
uint8_t fieldnorm_id_of_length(uint32_t tokens) {
  uint32_t id = 0;
  while (id + 1 < kFieldnormIds && fieldnorm_id_to_length(id + 1) <= tokens) ++id;
  return static_cast<uint8_t>(id);
}

std::vector<uint8_t> fieldnorm_section(std::span<const uint32_t> token_counts) {
  std::vector<uint8_t> out;
  out.reserve(token_counts.size());
  // A byte's index is its document number, so a document without tokens still needs an entry of 0.
  for (uint32_t tokens : token_counts) out.push_back(fieldnorm_id_of_length(tokens));
  return out;
}

}  // namespace trovex::testing
