/*
 * Reads a section of u64 column values and serves it as typed values. Opening takes the codec byte
 * and the stats, checks that the packed data covers the rows, and builds one of three codecs. Each
 * codec rebuilds a row's stored u64 with wrapping arithmetic and searches rows by stored value. A
 * mapping chosen at compile time converts between stored and typed values at the edge, so the
 * codecs work on u64 alone. The row count from the stats bounds every range search.
 */
#include "trovex-columnar/column_values/u64_values.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "trovex-bitpacker/fixed_width_unpacker.h"
#include "trovex-columnar/column_error.h"
#include "trovex-columnar/column_format.h"
#include "trovex-common/byte_reader.h"

namespace trovex::columnar {
namespace {

Result<U64ValueStats> read_stats(ByteReader& reader) {
  U64ValueStats stats;
  TROVEX_ASSIGN_OR_RETURN(stats.min, reader.read_vint_u64());
  TROVEX_ASSIGN_OR_RETURN(stats.gcd, reader.read_vint_u64());
  TROVEX_ASSIGN_OR_RETURN(const uint64_t amplitude, reader.read_vint_u64());
  TROVEX_ASSIGN_OR_RETURN(const uint64_t rows, reader.read_vint_u64());
  // The bit-packed codec divides by gcd, both when its width is derived and in each search.
  if (stats.gcd == 0) return column_invalid(kGcdZeroText);
  stats.max = stats.min + stats.gcd * amplitude;
  stats.row_count = static_cast<uint32_t>(rows);
  return stats;
}

// Whether `rows` values of the unpacker's width, from byte `start` of `data`, have their first
// bit inside it: the zero-padded window covers the rest, but never a value that begins past the end.
bool rows_begin_inside(const FixedWidthUnpacker& unpacker, uint64_t start, uint64_t rows, uint64_t data_len) {
  // With no rows or width 0 there are no bits to read, so a start equal to the data's length is
  // accepted; a subspan taken there is empty but valid.
  if (rows == 0 || unpacker.num_bits() == 0) return start <= data_len;
  // Looks at the last row's first bit only. Two rows of 12 bits pass with 2 bytes: the second
  // starts at bit 12, in byte 1, though it runs on into byte 2.
  return start + (rows - 1) * unpacker.num_bits() / 8 < data_len;
}

// Stores (value - min) / gcd for each row. Since that keeps order, a search can turn its bounds
// into packed bounds and compare packed numbers directly.
class GcdBitpackedCodec {
 public:
  GcdBitpackedCodec(OwnedBytes data, U64ValueStats stats, FixedWidthUnpacker unpacker)
      : data_(std::move(data)), stats_(stats), unpacker_(unpacker) {}

  const U64ValueStats& stats() const { return stats_; }
  uint64_t stored(uint32_t row) const { return stats_.min + stats_.gcd * unpacker_.get(row, data_.as_span()); }

  void rows_in_stored_range(uint64_t lo, uint64_t hi, uint32_t start, uint32_t end, std::vector<uint32_t>& hits) const {
    // Emptied before the early returns, so a search that cannot match gives an empty list.
    hits.clear();
    // Past this point hi is at least min, so the subtraction for the upper bound cannot wrap.
    if (lo > hi || hi < stats_.min || lo > stats_.max) return;
    const uint64_t lo_offset = lo < stats_.min ? 0 : lo - stats_.min;
    // The lower bound rounds up and the upper one down, so only multiples inside the range remain.
    // With min 100 and gcd 10, [105, 128] becomes packed 1 to 2, the values 110 and 120. Adding
    // the remainder test after dividing avoids the overflow that adding gcd - 1 first could cause.
    const uint64_t packed_lo = lo_offset / stats_.gcd + (lo_offset % stats_.gcd != 0 ? 1 : 0);
    const uint64_t packed_hi = (hi - stats_.min) / stats_.gcd;
    // The range falls between two multiples: with min 100 and gcd 10, [101, 109] gives 1 and 0.
    if (packed_lo > packed_hi) return;
    // Opening checked the data for row_count rows only; the bulk search must not go past them.
    end = std::min(end, stats_.row_count);
    unpacker_.ids_in_range(packed_lo, packed_hi, start, end, data_.as_span(), hits);
  }

 private:
  OwnedBytes data_;
  U64ValueStats stats_;
  FixedWidthUnpacker unpacker_;
};

// Rebuilds a row as its point on one line plus a packed residual. min and gcd take no part in
// that; the stats supply only the reported bounds and the row count.
class LinearResidualCodec {
 public:
  LinearResidualCodec(OwnedBytes data, U64ValueStats stats, uint64_t slope, uint64_t intercept,
                      FixedWidthUnpacker unpacker)
      : data_(std::move(data)), stats_(stats), slope_(slope), intercept_(intercept), unpacker_(unpacker) {}

  const U64ValueStats& stats() const { return stats_; }
  uint64_t stored(uint32_t row) const {
    return linear_line_at(slope_, intercept_, row) + unpacker_.get(row, data_.as_span());
  }
  void rows_in_stored_range(uint64_t lo, uint64_t hi, uint32_t start, uint32_t end, std::vector<uint32_t>& hits) const {
    end = std::min(end, stats_.row_count);
    // The line's height changes with the row, so a value range has no single packed range and each
    // row is rebuilt and compared. Matches are appended to hits.
    for (uint32_t row = start; row < end; ++row) {
      const uint64_t v = stored(row);
      if (lo <= v && v <= hi) hits.push_back(row);
    }
  }

 private:
  OwnedBytes data_;
  U64ValueStats stats_;
  uint64_t slope_;
  uint64_t intercept_;
  FixedWidthUnpacker unpacker_;
};

struct LinearBlockMeta {
  uint64_t slope;
  uint64_t intercept;
  FixedWidthUnpacker unpacker;
  // Byte offset of the block's first packed value within the codec's data.
  uint64_t data_start;
};

// Gives each block its own line and residual width. Here the line and residual give the value
// after min and gcd were taken out, so both are put back last.
class BlockwiseLinearCodec {
 public:
  BlockwiseLinearCodec(std::shared_ptr<const std::vector<LinearBlockMeta>> blocks, OwnedBytes data,
                       U64ValueStats stats)
      : blocks_(std::move(blocks)), data_(std::move(data)), stats_(stats) {}

  const U64ValueStats& stats() const { return stats_; }
  uint64_t stored(uint32_t row) const {
    // With 512 rows per block, row 1000 is position 488 of block 1. The table is indexed
    // unchecked, so row must be below the row count.
    const LinearBlockMeta& block = (*blocks_)[row / kBlockwiseBlockRows];
    const uint32_t position = row % kBlockwiseBlockRows;
    // Bit positions restart at each block, so the unpacker gets a view that begins at this block's
    // bytes.
    const std::span<const uint8_t> run = data_.as_span().subspan(block.data_start);
    const uint64_t on_line = linear_line_at(block.slope, block.intercept, position) + block.unpacker.get(position, run);
    return on_line * stats_.gcd + stats_.min;
  }
  void rows_in_stored_range(uint64_t lo, uint64_t hi, uint32_t start, uint32_t end, std::vector<uint32_t>& hits) const {
    // A row past the count could index beyond the block table.
    end = std::min(end, stats_.row_count);
    for (uint32_t row = start; row < end; ++row) {
      const uint64_t v = stored(row);
      if (lo <= v && v <= hi) hits.push_back(row);
    }
  }

 private:
  std::shared_ptr<const std::vector<LinearBlockMeta>> blocks_;
  OwnedBytes data_;
  U64ValueStats stats_;
};

// Joins a codec to a value mapping. Range bounds are mapped to stored form and compared there, so
// a search is right only for mappings that keep order.
template <typename Codec, typename Mapping>
class MappedColumnValues final : public ColumnValues<typename Mapping::Value> {
 public:
  using T = typename Mapping::Value;
  explicit MappedColumnValues(Codec codec) : codec_(std::move(codec)) {}

  T get_val(uint32_t row) const override { return Mapping::from_stored(codec_.stored(row)); }
  void row_ids_in_value_range(const T& lo, const T& hi, uint32_t row_start, uint32_t row_end,
                              std::vector<uint32_t>& hits) const override {
    codec_.rows_in_stored_range(Mapping::to_stored(lo), Mapping::to_stored(hi), row_start, row_end, hits);
  }
  T min_value() const override { return Mapping::from_stored(codec_.stats().min); }
  T max_value() const override { return Mapping::from_stored(codec_.stats().max); }
  uint32_t value_count() const override { return codec_.stats().row_count; }

 private:
  Codec codec_;
};

// Mapping comes first so that callers name it and let Codec be deduced from the argument.
template <typename Mapping, typename Codec>
std::shared_ptr<const ColumnValues<typename Mapping::Value>> share_values(Codec codec) {
  return std::make_shared<const MappedColumnValues<Codec, Mapping>>(std::move(codec));
}

Result<OwnedBytes> rest_owned(ByteReader& reader) { return reader.read_owned(reader.remaining()); }

}  // namespace

uint64_t linear_line_at(uint64_t slope, uint64_t intercept, uint32_t position) {
  const uint64_t product = slope * position;
  // Takes the product's upper 32 bits as signed, so lines can fall. A slope of 2^31 at position 3
  // adds 1; a slope of 2^64 - 2^32, which is -1 per row, at position 2 subtracts 2.
  const auto high = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(product >> kSlopeFractionBits)));
  return intercept + static_cast<uint64_t>(high);
}

uint8_t bitpacked_num_bits(uint64_t amplitude) {
  if (amplitude == 0) return 0;
  // Amplitudes of 2^56 and above take the full 64 bits, so widths 57 to 63 are not produced. Below
  // that, 255 gives 8 and 256 gives 9.
  if (amplitude >> 56 != 0) return 64;
  return static_cast<uint8_t>(std::bit_width(amplitude));
}

template <typename Mapping>
Result<std::shared_ptr<const ColumnValues<typename Mapping::Value>>> open_u64_column_values(OwnedBytes section) {
  ByteReader reader(std::move(section));
  // An empty section reports the codec type error, not the end-of-input error of a failed byte
  // read.
  if (reader.at_end()) return column_invalid(kCodecTypeText);
  TROVEX_ASSIGN_OR_RETURN(const uint8_t codec, reader.read_u8());
  if (codec > static_cast<uint8_t>(U64CodecKind::BlockwiseLinear)) return column_invalid(kCodecTypeText);
  TROVEX_ASSIGN_OR_RETURN(const U64ValueStats stats, read_stats(reader));

  switch (static_cast<U64CodecKind>(codec)) {
    case U64CodecKind::Bitpacked: {
      // The width is not stored; it follows from the stats. With min 100, max 170 and gcd 10, the
      // largest packed number is 7, which takes 3 bits.
      const uint8_t num_bits = bitpacked_num_bits((stats.max - stats.min) / stats.gcd);
      const FixedWidthUnpacker unpacker = FixedWidthUnpacker::create(num_bits);
      TROVEX_ASSIGN_OR_RETURN(OwnedBytes data, rest_owned(reader));
      // The bulk range search reads whole rows, so every row's bits must be present.
      if (data.len() < (uint64_t{stats.row_count} * num_bits + 7) / 8) return column_invalid(kPackedTooShortText);
      return share_values<Mapping>(GcdBitpackedCodec(std::move(data), stats, unpacker));
    }
    case U64CodecKind::Linear: {
      TROVEX_ASSIGN_OR_RETURN(const uint64_t slope, reader.read_vint_u64());
      TROVEX_ASSIGN_OR_RETURN(const uint64_t intercept, reader.read_vint_u64());
      TROVEX_ASSIGN_OR_RETURN(const uint8_t num_bits, reader.read_u8());
      TROVEX_ASSIGN_OR_RETURN(const FixedWidthUnpacker unpacker, FixedWidthUnpacker::create_checked(num_bits));
      TROVEX_ASSIGN_OR_RETURN(OwnedBytes data, rest_owned(reader));
      // This codec reads one row at a time, even in searches, so the last row only has to begin
      // inside the data.
      if (!rows_begin_inside(unpacker, 0, stats.row_count, data.len())) return column_invalid(kPackedTooShortText);
      return share_values<Mapping>(LinearResidualCodec(std::move(data), stats, slope, intercept, unpacker));
    }
    case U64CodecKind::BlockwiseLinear: {
      TROVEX_ASSIGN_OR_RETURN(OwnedBytes body, rest_owned(reader));
      if (body.len() < kBlockwiseMetasLenBytes) return column_invalid(kBlockwiseTooShortText);
      // The body is taken apart from the back: the metas' length, then the metas, and what remains
      // is the packed data.
      auto [head, metas_len_bytes] = body.split_last(kBlockwiseMetasLenBytes);
      // The slice has exactly the length checked above, so this read cannot fail.
      const uint64_t metas_len = ByteReader(metas_len_bytes.as_span()).read_u32_le().value();
      if (metas_len > head.len()) return column_invalid(kMidPastLenText);
      auto [data, metas] = head.split_last(metas_len);
      ByteReader meta_reader(metas.as_span());
      // Rounds up to count a partial last block: 1000 rows make 2 blocks. The sum is widened so it
      // cannot overflow 32 bits.
      const uint64_t num_blocks = (uint64_t{stats.row_count} + kBlockwiseBlockRows - 1) / kBlockwiseBlockRows;
      // Not reserved from the row count: the table grows only as metas are read from the bytes.
      std::vector<LinearBlockMeta> blocks;
      uint64_t data_start = 0;
      for (uint64_t b = 0; b < num_blocks; ++b) {
        TROVEX_ASSIGN_OR_RETURN(const uint64_t slope, meta_reader.read_vint_u64());
        TROVEX_ASSIGN_OR_RETURN(const uint64_t intercept, meta_reader.read_vint_u64());
        TROVEX_ASSIGN_OR_RETURN(const uint8_t num_bits, meta_reader.read_u8());
        TROVEX_ASSIGN_OR_RETURN(const FixedWidthUnpacker unpacker, FixedWidthUnpacker::create_checked(num_bits));
        // Only the last block can be short: 1000 rows leave 1000 - 512 = 488 for block 1. The
        // subtraction cannot wrap, as each block starts below the row count.
        const uint64_t rows_in_block = std::min<uint64_t>(kBlockwiseBlockRows, stats.row_count - b * kBlockwiseBlockRows);
        if (!rows_begin_inside(unpacker, data_start, rows_in_block, data.len())) return column_invalid(kPackedTooShortText);
        blocks.push_back({slope, intercept, unpacker, data_start});
        // Offsets are not stored but summed from the widths, so metas must be read in block order.
        // A width 0 block takes no bytes, and the next one starts at the same offset.
        data_start += kBlockwiseBlockBytesPerBit * num_bits;
      }
      auto table = std::make_shared<const std::vector<LinearBlockMeta>>(std::move(blocks));
      return share_values<Mapping>(BlockwiseLinearCodec(std::move(table), std::move(data), stats));
    }
  }
  return column_invalid(kCodecTypeText);
}

// The template's body is in this source file, so other sources can link only against the
// instantiations listed here; a new mapping needs its own line.
template Result<std::shared_ptr<const ColumnValues<uint64_t>>> open_u64_column_values<U64Mapping>(OwnedBytes);
template Result<std::shared_ptr<const ColumnValues<int64_t>>> open_u64_column_values<I64Mapping>(OwnedBytes);
template Result<std::shared_ptr<const ColumnValues<DateTime>>> open_u64_column_values<DateMapping>(OwnedBytes);
template Result<std::shared_ptr<const ColumnValues<double>>> open_u64_column_values<F64Mapping>(OwnedBytes);
template Result<std::shared_ptr<const ColumnValues<bool>>> open_u64_column_values<BoolMapping>(OwnedBytes);
template Result<std::shared_ptr<const ColumnValues<uint32_t>>> open_u64_column_values<U32Mapping>(OwnedBytes);

}  // namespace trovex::columnar
