/*
 * Packs term infos into blocks and reads single ones back by ordinal without unpacking the rest.
 * The writer gathers terms until a block is full, then appends one meta record (packed offset,
 * whole base TermInfo, three bit widths) and a run of packed entries holding starts relative to
 * that base. Opening splits the bytes into those two areas; a lookup divides the ordinal into
 * block and position, reads the meta, then at most two neighbouring entries. Writer and reader
 * share the entry order postings, positions, doc_freq, which must change on both sides together.
 */
#include "trovex/termdict/term_info_store.h"

#include <bit>

#include "trovex-common/little_endian.h"
#include "trovex/termdict/term_dictionary_format.h"

namespace trovex {
namespace {

// 0 for 0, the significant bits below 2^56, 64 above (which no reader accepts).
unsigned bit_width_of(uint64_t value) {
  const unsigned bits = static_cast<unsigned>(std::bit_width(value));
  return bits <= kTermInfoMaxBits ? bits : kTermInfoWideBits;
}

// A little-endian bit stream, lowest bit first.
class BitWriter {
 public:
  // Bit 0 is pinned to the current end of the vector, so each block's entries begin on a byte
  // boundary and a plain byte offset can address them.
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out), start_(out.size()) {}
  void write(uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i, ++bit_) {
      // A zero byte is added only when the next bit needs it, so unused high bits of the final
      // byte stay 0 and a width of 0 adds nothing.
      if (bit_ % 8 == 0) out_.push_back(0);
      if ((value >> i) & 1) out_[start_ + bit_ / 8] |= static_cast<uint8_t>(1u << (bit_ % 8));
    }
  }

 private:
  std::vector<uint8_t>& out_;
  size_t start_;
  uint64_t bit_ = 0;
};

}  // namespace

Result<TermInfoStore> TermInfoStore::open(const FileSlice& slice) {
  if (slice.len() < kTermInfoStoreHeaderBytes) return EngineError::data_corruption(kSplitRefusedText);
  auto [header_slice, rest] = slice.split(kTermInfoStoreHeaderBytes);
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes header, header_slice.read_all());
  if (header.len() < kTermInfoStoreHeaderBytes) return unexpected_eof();
  const uint64_t block_meta_bytes = load_le_bytes(header.data(), 8);
  const uint64_t num_terms = load_le_bytes(header.data() + 8, 8);
  // num_terms is not compared with the number of block metas here; get and prefetch check that the
  // meta they need lies inside the area.
  if (block_meta_bytes > rest.len()) return EngineError::data_corruption(kSplitRefusedText);
  auto [meta_slice, packed_slice] = rest.split(block_meta_bytes);
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes block_meta, meta_slice.read_all());
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes packed, packed_slice.read_all());
  return TermInfoStore(std::move(block_meta), std::move(packed), num_terms);
}

Result<TermInfo> TermInfoStore::get(uint64_t term_ord) const {
  if (term_ord >= num_terms_) {
    return EngineError::data_corruption("term ordinal " + std::to_string(term_ord) + " is not below the " +
                                        std::to_string(num_terms_) + " terms of the store");
  }
  const uint64_t block = term_ord / kTermInfoBlockTerms;
  const uint64_t inner = term_ord % kTermInfoBlockTerms;
  const uint64_t meta_at = block * kTermInfoBlockMetaBytes;
  // The subtraction runs only once meta_at is known not to exceed the length, so it cannot wrap.
  if (meta_at > block_meta_.len() || block_meta_.len() - meta_at < kTermInfoBlockMetaBytes) {
    return EngineError::data_corruption("Failed to deserialize terminfoblockmeta");
  }
  ByteReader meta(block_meta_.as_span().subspan(meta_at, kTermInfoBlockMetaBytes));
  const uint64_t offset = *meta.read_u64_le();
  TROVEX_ASSIGN_OR_RETURN(TermInfo base, term_info_read(meta));
  // A block's first term is stored whole in the meta, its own span ends included, so it needs
  // neither the widths nor the packed area.
  if (inner == 0) return base;
  const unsigned doc_freq_bits = *meta.read_u8();
  const unsigned postings_bits = *meta.read_u8();
  const unsigned positions_bits = *meta.read_u8();
  // A value may begin at up to bit 7 of its byte, and 7 + 56 = 63 bits still fit the single 8-byte
  // load in read below; a wider value might not.
  for (unsigned bits : {postings_bits, positions_bits, doc_freq_bits}) {
    if (bits > kTermInfoMaxBits) return EngineError::data_corruption("assertion failed: num_bits <= 56");
  }
  if (offset > packed_.len()) {
    return EngineError::data_corruption("term info block offset " + std::to_string(offset) +
                                        " lies past the packed data");
  }
  const uint8_t* data = packed_.data() + offset;
  const uint64_t data_len = packed_.len() - offset;
  bool outside = false;
  auto read = [&](uint64_t bit, unsigned width) -> uint64_t {
    // Must come before the bounds test: when all widths are 0 the block has no packed bytes, and
    // even bit 0 would count as outside.
    if (width == 0) return 0;
    const uint64_t byte = bit / 8;
    if (byte >= data_len) {
      outside = true;
      return 0;
    }
    const uint64_t available = data_len - byte;
    // Within 8 bytes of the end the load shrinks to what is left, so it never runs past the packed
    // area.
    const uint64_t word = load_le_bytes(data + byte, available < 8 ? static_cast<unsigned>(available) : 8);
    return (word >> (bit % 8)) & ((uint64_t{1} << width) - 1);
  };
  const uint64_t entry_bits = uint64_t{doc_freq_bits} + postings_bits + positions_bits;
  // The base has no packed entry, so term inner sits at entry inner - 1 and f is the entry after
  // it. With widths 4, 2 and 4 an entry takes 10 bits: inner 1 gives e = 0 and f = 10. For the
  // block's last term f lands on the closing pair, which works because postings and positions lead
  // every entry.
  const uint64_t e = (inner - 1) * entry_bits;
  const uint64_t f = inner * entry_bits;
  TermInfo info;
  // A term's end is read as the next term's start, so a gap between two spans is not preserved.
  info.postings_span = {base.postings_span.start + read(e, postings_bits),
                        base.postings_span.start + read(f, postings_bits)};
  info.positions_span = {base.positions_span.start + read(e + postings_bits, positions_bits),
                         base.positions_span.start + read(f + postings_bits, positions_bits)};
  info.doc_freq = static_cast<uint32_t>(read(e + postings_bits + positions_bits, doc_freq_bits));
  if (outside) {
    return EngineError::data_corruption("term info entry " + std::to_string(term_ord) +
                                        " lies past the packed data");
  }
  return info;
}

void TermInfoStore::prefetch(uint64_t term_ord, bool meta_read) const {
  if (term_ord >= num_terms_) return;
  const uint64_t block = term_ord / kTermInfoBlockTerms;
  const uint64_t meta_at = block * kTermInfoBlockMetaBytes;
  if (meta_at > block_meta_.len() || block_meta_.len() - meta_at < kTermInfoBlockMetaBytes) return;
  const uint8_t* meta = block_meta_.data() + meta_at;
  if (!meta_read) {
    __builtin_prefetch(meta);
    // The meta record may straddle two cache lines, so both its first and last byte are hinted.
    __builtin_prefetch(meta + kTermInfoBlockMetaBytes - 1);
    return;
  }
  const uint64_t inner = term_ord % kTermInfoBlockTerms;
  if (inner == 0) return;
  // The widths follow the 8-byte offset and the 28-byte base, hence bytes 36 to 38. They are used
  // unchecked, as a wrong width can only misplace the hint, and the bounds test below drops one
  // outside the packed area.
  const uint64_t offset = load_le_bytes(meta, 8);
  const unsigned widths = unsigned{meta[36]} + meta[37] + meta[38];
  const uint64_t bit = (inner - 1) * widths;
  if (offset > packed_.len() || bit / 8 >= packed_.len() - offset) return;
  __builtin_prefetch(packed_.data() + offset + bit / 8);
}

TermInfoStoreWriter::TermInfoStoreWriter() { pending_.reserve(kTermInfoBlockTerms); }

void TermInfoStoreWriter::write_term_info(const TermInfo& info) {
  pending_.push_back(info);
  ++num_terms_;
  if (pending_.size() == kTermInfoBlockTerms) flush_block();
}

void TermInfoStoreWriter::flush_block() {
  if (pending_.empty()) return;
  const TermInfo& base = pending_.front();
  const TermInfo& last = pending_.back();
  // The closing values are the last term's ends relative to the base. When spans ascend no start
  // in the block exceeds them, so their widths suffice for every entry; a start beyond the closing
  // value could lose its high bits.
  const uint64_t closing_postings = last.postings_span.end - base.postings_span.start;
  const uint64_t closing_positions = last.positions_span.end - base.positions_span.start;
  uint32_t max_doc_freq = 0;
  // Starts at 1 because the base's doc_freq is stored in full in the meta; a block of one term
  // therefore gets width 0.
  for (size_t j = 1; j < pending_.size(); ++j) max_doc_freq = std::max(max_doc_freq, pending_[j].doc_freq);
  const unsigned doc_freq_bits = bit_width_of(max_doc_freq);
  const unsigned postings_bits = bit_width_of(closing_postings);
  const unsigned positions_bits = bit_width_of(closing_positions);

  const uint64_t offset = packed_.size();
  for (unsigned i = 0; i < 8; ++i) block_meta_.push_back(static_cast<uint8_t>(offset >> (8 * i)));
  term_info_write(base, block_meta_);
  block_meta_.push_back(static_cast<uint8_t>(doc_freq_bits));
  block_meta_.push_back(static_cast<uint8_t>(postings_bits));
  block_meta_.push_back(static_cast<uint8_t>(positions_bits));

  BitWriter bits(packed_);
  for (size_t j = 1; j < pending_.size(); ++j) {
    bits.write(pending_[j].postings_span.start - base.postings_span.start, postings_bits);
    bits.write(pending_[j].positions_span.start - base.positions_span.start, positions_bits);
    bits.write(pending_[j].doc_freq, doc_freq_bits);
  }
  // The closing pair stands where a further entry would begin and gives the last term its ends; it
  // carries no doc_freq.
  bits.write(closing_postings, postings_bits);
  bits.write(closing_positions, positions_bits);
  pending_.clear();
}

uint64_t TermInfoStoreWriter::serialize(std::vector<uint8_t>& out) {
  // Writes out the final, partly filled block before any size is taken. With no terms this does
  // nothing and the result is just the 16-byte header.
  flush_block();
  const size_t start = out.size();
  for (uint64_t v : {uint64_t{block_meta_.size()}, num_terms_}) {
    for (unsigned i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  out.insert(out.end(), block_meta_.begin(), block_meta_.end());
  out.insert(out.end(), packed_.begin(), packed_.end());
  return out.size() - start;
}

}  // namespace trovex
