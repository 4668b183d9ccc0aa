#include "trovex/postings/block_segment_postings.h"

#include <algorithm>
#include <limits>

#include "trovex-common/byte_reader.h"
#include "trovex/postings/four_lane_block.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trovex {
namespace {

// The start value of a strict block whose previous block ended on 0: one below zero, so that the
// first document is the stored difference itself.
constexpr uint64_t kStrictFirstStart = std::numeric_limits<uint64_t>::max();
// A tail frequency slot past the last document.
constexpr uint32_t kTailFreqPadding = 2147483647;

EngineError corrupt(std::string comment) { return EngineError::data_corruption(std::move(comment)); }

EngineError corrupt_from(const char* what, const EngineError& cause) {
  return corrupt(std::string(what) + ": " + cause.display());
}

Result<uint32_t> read_vint_value(ByteReader& reader) {
  TROVEX_ASSIGN_OR_RETURN(const uint64_t value, reader.read_vint_u64());
  if (value > std::numeric_limits<uint32_t>::max()) return corrupt("postings value does not fit in 32 bits");
  return static_cast<uint32_t>(value);
}

struct DeltaSummary {
  uint64_t sum = 0;       // of all 128 differences
  bool has_zero = false;  // among those from `zero_from` on
};

DeltaSummary summarize_deltas(const uint32_t* d, uint32_t zero_from) {
  DeltaSummary summary;
#if defined(__SSE2__)
  // The low and high halves summed apart: 32 values of 16 bits per lane cannot overflow 32 bits.
  const __m128i low_mask = _mm_set1_epi32(0xFFFF);
  __m128i low = _mm_setzero_si128();
  __m128i high = _mm_setzero_si128();
  __m128i zeros = _mm_setzero_si128();
  for (uint32_t i = 0; i < kPostingsBlockLen; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    low = _mm_add_epi32(low, _mm_and_si128(x, low_mask));
    high = _mm_add_epi32(high, _mm_srli_epi32(x, 16));
    zeros = _mm_or_si128(zeros, _mm_cmpeq_epi32(x, _mm_setzero_si128()));
  }
  alignas(16) uint32_t lows[4];
  alignas(16) uint32_t highs[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
  _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
  for (uint32_t k = 0; k < 4; ++k) summary.sum += uint64_t{lows[k]} + (uint64_t{highs[k]} << 16);
  int zero_lanes = _mm_movemask_ps(_mm_castsi128_ps(zeros));
  summary.has_zero = zero_lanes != 0;
  if (summary.has_zero && zero_from > 0 && d[0] == 0) {
    // The first difference may be 0: look again without it.
    summary.has_zero = false;
    for (uint32_t i = zero_from; i < kPostingsBlockLen; ++i) summary.has_zero |= d[i] == 0;
  }
#else
  for (uint32_t i = 0; i < kPostingsBlockLen; ++i) {
    summary.sum += d[i];
    if (i >= zero_from) summary.has_zero |= d[i] == 0;
  }
#endif
  return summary;
}

// d[i] becomes base + the sum of (d[k] + step) for k <= i, modulo 2^32.
void prefix_sum_block(uint32_t* d, uint32_t base, uint32_t step) {
#if defined(__SSE2__)
  __m128i carry = _mm_set1_epi32(static_cast<int32_t>(base));
  const __m128i steps = _mm_set1_epi32(static_cast<int32_t>(step));
  for (uint32_t i = 0; i < kPostingsBlockLen; i += 4) {
    __m128i x = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i)), steps);
    x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
    x = _mm_add_epi32(x, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), x);
    carry = _mm_shuffle_epi32(x, 0xFF);
  }
#else
  uint32_t running = base;
  for (uint32_t i = 0; i < kPostingsBlockLen; ++i) {
    running += d[i] + step;
    d[i] = running;
  }
#endif
}

}  // namespace

RecordLevel min_record_level(RecordLevel a, RecordLevel b) {
  return static_cast<uint8_t>(a) < static_cast<uint8_t>(b) ? a : b;
}

Result<std::pair<std::optional<OwnedBytes>, OwnedBytes>> split_skip_data(uint32_t doc_freq,
                                                                        const OwnedBytes& term_bytes) {
  using Split = std::pair<std::optional<OwnedBytes>, OwnedBytes>;
  if (doc_freq < kPostingsBlockLen) return Split{std::nullopt, term_bytes};
  ByteReader reader(term_bytes);
  TROVEX_ASSIGN_OR_RETURN(const uint64_t skip_len, reader.read_vint_u64());
  if (skip_len > reader.remaining()) return corrupt("mid > len");
  const uint64_t skip_start = reader.position();
  return Split{term_bytes.slice(skip_start, skip_start + skip_len), term_bytes.slice(skip_start + skip_len, term_bytes.len())};
}

BlockSegmentPostings::BlockSegmentPostings(SkipListReader skip_reader, OwnedBytes postings, uint32_t doc_freq,
                                           FreqMode freq_mode, DocId doc_limit)
    : skip_reader_(std::move(skip_reader)),
      postings_(std::move(postings)),
      doc_freq_(doc_freq),
      freq_mode_(freq_mode),
      doc_limit_(doc_limit) {
  docs_.fill(END_OF_DOCS);
  freqs_.fill(1);
}

Result<BlockSegmentPostings> BlockSegmentPostings::open(uint32_t doc_freq, const FileSlice& slice,
                                                        RecordLevel field_level, RecordLevel requested_level,
                                                        DocId max_doc) {
  BlockSegmentPostings block_postings = empty();
  TROVEX_RETURN_IF_ERROR(block_postings.open_in_place(doc_freq, slice, field_level, requested_level, max_doc));
  return block_postings;
}

Status BlockSegmentPostings::open_in_place(uint32_t doc_freq, const FileSlice& slice, RecordLevel field_level,
                                           RecordLevel requested_level, DocId max_doc) {
  Status opened = reopen(doc_freq, slice, field_level, requested_level, max_doc);
  if (!opened.ok()) clear();
  return opened;
}

Status BlockSegmentPostings::reopen(uint32_t doc_freq, const FileSlice& slice, RecordLevel field_level,
                                    RecordLevel requested_level, DocId max_doc) {
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes term_bytes, slice.read_all());
  TROVEX_ASSIGN_OR_RETURN(auto split, split_skip_data(doc_freq, term_bytes));
  auto& [skip_data, postings] = split;

  // Skip data too short for the field's entries is read as documents only, whatever the options.
  RecordLevel skip_level = field_level;
  if (skip_data && skip_data->len() < uint64_t{doc_freq / kPostingsBlockLen} * kSkipEntryBytesWithFreqs) {
    skip_level = RecordLevel::Basic;
  }
  auto skip_reader = SkipListReader::open(skip_data.value_or(OwnedBytes::empty()), doc_freq, skip_level);
  if (!skip_reader.ok()) return corrupt("postings skip list is cut short");

  const DocId doc_limit = std::min(max_doc, END_OF_DOCS);
  // Only the first entry is checked here; each later one is checked when the postings reach it,
  // so opening costs the same for a term of a million documents as for one of ten.
  TROVEX_RETURN_IF_ERROR(check_entry(*skip_reader, true, postings.len(), doc_limit));

  FreqMode freq_mode = FreqMode::Read;
  if (skip_level == RecordLevel::Basic) {
    freq_mode = FreqMode::Ignore;
  } else if (requested_level == RecordLevel::Basic) {
    freq_mode = FreqMode::Skip;
  }
  skip_reader_ = std::move(*skip_reader);
  postings_ = std::move(postings);
  doc_freq_ = doc_freq;
  freq_mode_ = freq_mode;
  doc_limit_ = doc_limit;
  status_ = ok_status();
  block_max_score_cache_.reset();
  block_loaded_ = false;
  doc_len_ = 0;
  // Decoding writes every document slot it needs; frequencies are 1 wherever freq_len_ is 0
  // (every decode that writes them sets it), so only written ones are reset.
  if (freq_len_ != 0) {
    freqs_.fill(1);
    freq_len_ = 0;
  }
  decode_block();
  return status_;
}

void BlockSegmentPostings::clear() {
  block_max_score_cache_.reset();
  docs_.fill(END_OF_DOCS);
  doc_len_ = 0;
  freqs_.fill(1);
  freq_len_ = 0;
  skip_reader_ = SkipListReader::past_end();
  postings_ = OwnedBytes::empty();
  doc_freq_ = 0;
  block_loaded_ = true;
  freq_mode_ = FreqMode::Ignore;
  doc_limit_ = END_OF_DOCS;
  status_ = ok_status();
}

BlockSegmentPostings BlockSegmentPostings::empty() {
  BlockSegmentPostings block_postings(SkipListReader::past_end(), OwnedBytes::empty(), 0, FreqMode::Ignore,
                                      END_OF_DOCS);
  block_postings.block_loaded_ = true;
  return block_postings;
}

Status BlockSegmentPostings::check_entry(const SkipListReader& skip, bool first_entry, uint64_t postings_len,
                                         DocId doc_limit) {
  if (skip.in_tail()) {
    if (skip.block_info().doc_count > 0 && skip.byte_offset() > postings_len) {
      return corrupt("postings tail lies beyond the postings bytes");
    }
    return ok_status();
  }
  const BlockDescriptor& block = skip.block_info();
  if (block.doc_bits > kMaxBlockBitWidth || block.freq_bits > kMaxBlockBitWidth) {
    return corrupt("postings block bit width above 32");
  }
  const uint64_t block_bytes = (uint64_t{block.doc_bits} + block.freq_bits) * kFourLaneBytesPerBit;
  if (skip.byte_offset() > postings_len || block_bytes > postings_len - skip.byte_offset()) {
    return corrupt("postings block lies beyond the postings bytes");
  }
  // Documents rise strictly, so each block ends above the one before.
  if (!first_entry && skip.last_doc_in_block() <= skip.last_doc_in_prev_block()) {
    return corrupt("postings skip entries do not rise");
  }
  if (skip.last_doc_in_block() >= doc_limit) return corrupt("postings document at or beyond max_doc");
  return ok_status();
}

bool BlockSegmentPostings::advance_skip_entry() {
  Status moved = skip_reader_.advance();
  if (!moved.ok()) {
    fail(corrupt("postings skip list is cut short"));
    return false;
  }
  Status checked = check_entry(skip_reader_, false, postings_.len(), doc_limit_);
  if (!checked.ok()) {
    fail(std::move(checked).error());
    return false;
  }
  return true;
}

void BlockSegmentPostings::decode_block() {
  if (block_loaded_) return;
  const BlockDescriptor& block = skip_reader_.block_info();
  Status decoded = block.kind == BlockDescriptor::Kind::Packed ? decode_packed(block) : decode_tail(block.doc_count);
  if (!decoded.ok()) {
    fail(std::move(decoded).error());
    return;
  }
  block_loaded_ = true;
}

Status BlockSegmentPostings::decode_packed(const BlockDescriptor& block) {
  if (block.doc_bits > kMaxBlockBitWidth || block.freq_bits > kMaxBlockBitWidth) {
    return corrupt("postings block bit width above 32");
  }
  // Over a view of the bytes: no reference to count per block.
  ByteReader reader(postings_.as_span());
  if (!reader.seek(skip_reader_.byte_offset()).ok()) return corrupt("postings block lies beyond the postings bytes");
  auto doc_bytes = reader.read_bytes(four_lane_block_bytes(block.doc_bits));
  if (!doc_bytes.ok()) return corrupt("postings document block is cut short");
  four_lane_unpack(doc_bytes->data(), block.doc_bits, docs_.data());

  // Differences summed in 64 bits cannot wrap, so the documents never decrease; the block then
  // holds what its skip entry says exactly when it ends on the entry's last document. Only the
  // term's first document may come with a plain difference of 0.
  // Checked from the differences as a whole rather than one document at a time: a repeat first
  // (as a running check would meet it first), then the end in 64 bits. When the end matches, no
  // running sum passed it, so 32-bit running sums are the exact documents.
  const uint64_t previous = skip_reader_.last_doc_in_prev_block();
  const uint32_t step = block.strict_delta ? 1 : 0;
  const uint64_t start = block.strict_delta && previous == 0 ? kStrictFirstStart : previous;
  const DeltaSummary summary = summarize_deltas(docs_.data(), first_block() ? 1 : 0);
  if (step == 0 && summary.has_zero) return corrupt("postings document repeats");
  if (start + summary.sum + uint64_t{step} * kPostingsBlockLen != skip_reader_.last_doc_in_block()) {
    return corrupt("postings block does not end on its skip entry's document");
  }
  prefix_sum_block(docs_.data(), static_cast<uint32_t>(start), step);
  doc_len_ = kPostingsBlockLen;

  if (freq_mode_ == FreqMode::Read) {
    auto freq_bytes = reader.read_bytes(four_lane_block_bytes(block.freq_bits));
    if (!freq_bytes.ok()) return corrupt("postings frequency block is cut short");
    unpack_freqs(freq_bytes->data(), block, freqs_);
    freq_len_ = kPostingsBlockLen;
  }
  return ok_status();
}

bool BlockSegmentPostings::decode_freqs_only(Buffer& out) {
  const BlockDescriptor& block = skip_reader_.block_info();
  if (block.kind != BlockDescriptor::Kind::Packed) return false;
  if (freq_mode_ != FreqMode::Read) {
    out.fill(1);
    return true;
  }
  // As decode_packed reads them, the documents stepped over.
  if (block.doc_bits > kMaxBlockBitWidth || block.freq_bits > kMaxBlockBitWidth) {
    fail(corrupt("postings block bit width above 32"));
    return false;
  }
  ByteReader reader(postings_.as_span());
  std::optional<std::span<const uint8_t>> freq_bytes;
  if (reader.seek(skip_reader_.byte_offset() + four_lane_block_bytes(block.doc_bits)).ok()) {
    auto read = reader.read_bytes(four_lane_block_bytes(block.freq_bits));
    if (read.ok()) freq_bytes = *read;
  }
  if (!freq_bytes) {
    fail(corrupt("postings frequency block is cut short"));
    return false;
  }
  unpack_freqs(freq_bytes->data(), block, out);
  return true;
}

void BlockSegmentPostings::unpack_freqs(const uint8_t* bytes, const BlockDescriptor& block, Buffer& out) {
  four_lane_unpack(bytes, block.freq_bits, out.data());
  // Strict-delta blocks store each frequency less one.
  if (block.strict_delta) {
    for (uint32_t& freq : out) freq += 1;
  }
}

// One VInt of at most five bytes and 32 bits at `p`, moving it past; false (p unchanged) for
// anything else: too few bytes, a longer group, a larger value.
inline bool read_small_vint(const uint8_t*& p, const uint8_t* end, uint32_t& out) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < 5 && p + i < end; ++i) {
    const uint8_t b = p[i];
    value |= uint64_t{b & 0x7Fu} << (7 * i);
    if ((b & 0x80u) != 0) {
      if (value > std::numeric_limits<uint32_t>::max()) return false;
      out = static_cast<uint32_t>(value);
      p += i + 1;
      return true;
    }
  }
  return false;
}

bool BlockSegmentPostings::decode_tail_in_place(uint32_t doc_count) {
  const uint64_t offset = skip_reader_.byte_offset();
  if (offset > postings_.len()) return false;
  const uint8_t* p = postings_.data() + offset;
  const uint8_t* const end = postings_.data() + postings_.len();
  uint64_t running = skip_reader_.last_doc_in_prev_block();
  const uint32_t zero_from = first_block() ? 1 : 0;
  for (uint32_t j = 0; j < doc_count; ++j) {
    uint32_t delta = 0;
    if (!read_small_vint(p, end, delta)) return false;
    if (delta == 0 && j >= zero_from) return false;
    running += delta;
    docs_[j] = static_cast<uint32_t>(running);
  }
  if (running >= doc_limit_) return false;
  if (freq_mode_ == FreqMode::Read && p != end) {
    freqs_.fill(kTailFreqPadding);
    for (uint32_t j = 0; j < doc_count; ++j) {
      if (!read_small_vint(p, end, freqs_[j])) return false;
    }
    freq_len_ = doc_count;
  }
  doc_len_ = doc_count;
  return true;
}

Status BlockSegmentPostings::decode_tail(uint32_t doc_count) {
  docs_.fill(END_OF_DOCS);
  doc_len_ = 0;
  if (doc_count == 0) return ok_status();
  // Well-formed tails decode in place; anything the checks below would refuse, or a value they
  // read the long way, goes through them from the start.
  if (decode_tail_in_place(doc_count)) return ok_status();
  ByteReader reader(postings_);
  if (!reader.seek(skip_reader_.byte_offset()).ok()) return corrupt("postings tail lies beyond the postings bytes");
  uint64_t running = skip_reader_.last_doc_in_prev_block();
  const uint32_t zero_from = first_block() ? 1 : 0;
  for (uint32_t j = 0; j < doc_count; ++j) {
    auto delta = read_vint_value(reader);
    if (!delta.ok()) return corrupt_from("postings tail", delta.error());
    if (*delta == 0 && j >= zero_from) return corrupt("postings document repeats");
    running += *delta;
    docs_[j] = static_cast<uint32_t>(running);
  }
  if (running >= doc_limit_) return corrupt("postings document at or beyond max_doc");
  doc_len_ = doc_count;

  if (freq_mode_ == FreqMode::Read && !reader.at_end()) {
    freqs_.fill(kTailFreqPadding);
    for (uint32_t j = 0; j < doc_count; ++j) {
      auto freq = read_vint_value(reader);
      if (!freq.ok()) return corrupt_from("postings tail frequencies", freq.error());
      freqs_[j] = *freq;
    }
    freq_len_ = doc_count;
  }
  return ok_status();
}

void BlockSegmentPostings::fail(EngineError error) {
  if (status_.ok()) status_ = std::move(error);
  skip_reader_.finish();
  docs_.fill(END_OF_DOCS);
  doc_len_ = 0;
  freqs_.fill(1);
  freq_len_ = 0;
  block_max_score_cache_.reset();
  block_loaded_ = true;
}

void BlockSegmentPostings::advance() {
  if (!advance_skip_entry()) return;
  block_changed();
  decode_block();
}

void BlockSegmentPostings::shallow_seek(DocId target) {
  // Entries that pass check_entry's tests for a later full entry are stepped over in place; the
  // first that does not (and the tail) goes the checked way below and reports its error there.
  const uint64_t postings_len = postings_.len();
  const DocId doc_limit = doc_limit_;
  bool moved = skip_reader_.advance_full_entries_below(target, [&](const SkipListReader::RawEntry& entry) {
    if (entry.doc_bits > kMaxBlockBitWidth || entry.freq_bits > kMaxBlockBitWidth) return false;
    const uint64_t block_bytes = (uint64_t{entry.doc_bits} + entry.freq_bits) * kFourLaneBytesPerBit;
    if (entry.byte_offset > postings_len || block_bytes > postings_len - entry.byte_offset) return false;
    return entry.last_doc > entry.prev_last_doc && entry.last_doc < doc_limit;
  });
  while (skip_reader_.last_doc_in_block() < target) {
    if (!advance_skip_entry()) return;
    moved = true;
  }
  if (moved) block_changed();
}

}  // namespace trovex
