/*
 * Opens a section of 128-bit column values stored as small codes and answers point reads and range
 * searches on it. Opening reads the section from both ends: header and codec byte at the front,
 * footer length at the back, then the footer, whose ranges number the values. Each row holds a
 * bit-packed code; decode turns a code into its value, and encode turns a value into its code or
 * the gap it falls in. Searches move value bounds onto codes, so rows are compared without
 * decoding them. The two views hold the same immutable space and differ only in whether they show
 * addresses or codes.
 */
#include "trovex-columnar/column_values/compact_space.h"

#include <algorithm>
#include <string>

#include "trovex-columnar/column_error.h"
#include "trovex-columnar/column_format.h"
#include "trovex-common/byte_reader.h"
#include "trovex-common/little_endian.h"
#include "trovex-common/vint_format.h"

namespace trovex::columnar {
namespace {

// Codes are kept as uint32_t, so the highest one that can be given out is 2^32 - 1.
constexpr uint64_t kCodeLimit = uint64_t{1} << 32;

// The engine VInt widened to 128 bits; groups beyond bit 127 fall away.
Result<U128> read_vint_u128(ByteReader& reader) {
  U128 value = 0;
  unsigned shift = 0;
  const std::span<const uint8_t> rest = reader.rest();
  for (size_t i = 0; i < rest.size(); ++i) {
    // Low groups come first. Shifting a 128-bit value by 128 or more is undefined, hence the
    // guard.
    if (shift < 128) value |= U128(rest[i] & kVIntGroupMask) << shift;
    shift += kVIntGroupBits;
    if ((rest[i] & kVIntStopBit) != 0) {
      // The reader moves only once the stop byte is seen, so a VInt cut short consumes nothing.
      TROVEX_RETURN_IF_ERROR(reader.skip(i + 1));
      return value;
    }
  }
  return column_invalid("Reach end of buffer while reading VInt");
}

// Ranges must ascend without touching and their codes must fit 32 bits.
Result<std::vector<CompactRange>> read_ranges(ByteReader& footer) {
  TROVEX_ASSIGN_OR_RETURN(const uint64_t count, footer.read_vint_u64());
  // Not reserved from the count: the list grows only as ranges are read from the footer.
  std::vector<CompactRange> ranges;
  U128 previous_end = 0;
  uint64_t next_code = kCompactFirstCode;
  for (uint64_t i = 0; i < count; ++i) {
    // Each range is stored relative to the one before it: [10, 20] and [100, 100] are gap 10, span
    // 10, then gap 80, span 0, and get the first codes 1 and 12.
    TROVEX_ASSIGN_OR_RETURN(const U128 gap, read_vint_u128(footer));
    TROVEX_ASSIGN_OR_RETURN(const U128 span, read_vint_u128(footer));
    const U128 start = previous_end + gap;
    const U128 end = start + span;
    // A sum smaller than its operand has wrapped past 128 bits. Gap 0 is allowed for the first
    // range, which may start at value 0; later it would repeat the previous end.
    if (start < previous_end || end < start || (i > 0 && gap == 0)) return column_invalid(kCompactRangesText);
    // The span is tested first so that its cast to 64 bits loses nothing and the sum cannot
    // overflow. The sum may equal the limit, as the range's last code is one less.
    if (span >= kCodeLimit || next_code + static_cast<uint64_t>(span) + 1 > kCodeLimit) {
      return column_invalid(kCompactRangesText);
    }
    ranges.push_back({start, end, static_cast<uint32_t>(next_code)});
    next_code += static_cast<uint64_t>(span) + 1;
    previous_end = end;
  }
  return ranges;
}

}  // namespace

U128 ipv6_to_u128(const Ipv6Address& address) {
  U128 value = 0;
  // The first byte is the most significant, so numeric order equals the byte order of the
  // addresses.
  for (uint8_t byte : address) value = value << 8 | byte;
  return value;
}

Ipv6Address u128_to_ipv6(U128 value) {
  Ipv6Address address;
  for (size_t i = address.size(); i-- > 0;) {
    address[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
  return address;
}

Result<std::shared_ptr<const CompactSpace>> CompactSpace::open(OwnedBytes bytes) {
  ByteReader reader(std::move(bytes));
  TROVEX_RETURN_IF_ERROR(reader.read_vint_u64());  // a writer's header the reader ignores
  TROVEX_ASSIGN_OR_RETURN(const uint8_t codec, reader.read_u8());
  if (codec != kCompactSpaceCodec) return column_invalid("Unknown code `" + std::to_string(codec) + ".`");
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes data, reader.read_owned(reader.remaining()));
  if (data.len() < kCompactFooterLenBytes) return column_invalid(kMidPastLenText);
  // The length counts neither itself nor the packed codes. With 20 bytes here and a length of 15,
  // 16 bytes precede the length and 1 byte is packed codes.
  const uint64_t footer_len = load_le_bytes(data.data() + data.len() - kCompactFooterLenBytes, 4);
  const uint64_t before_len = data.len() - kCompactFooterLenBytes;
  if (footer_len > before_len) return column_invalid(kMidPastLenText);
  if (footer_len < kCompactFlagBytes) return unexpected_eof();
  const uint64_t packed_len = before_len - footer_len;
  ByteReader footer(data.as_span().subspan(packed_len, footer_len));
  TROVEX_RETURN_IF_ERROR(footer.skip(kCompactFlagBytes));
  TROVEX_ASSIGN_OR_RETURN(const U128 min_value, read_vint_u128(footer));
  TROVEX_ASSIGN_OR_RETURN(const U128 max_value, read_vint_u128(footer));
  TROVEX_ASSIGN_OR_RETURN(const uint64_t num_vals_wide, footer.read_vint_u64());
  const auto num_vals = static_cast<uint32_t>(num_vals_wide);
  TROVEX_ASSIGN_OR_RETURN(const uint8_t num_bits, footer.read_u8());
  TROVEX_ASSIGN_OR_RETURN(std::vector<CompactRange> ranges, read_ranges(footer));
  TROVEX_ASSIGN_OR_RETURN(const FixedWidthUnpacker unpacker, FixedWidthUnpacker::create_checked(num_bits));

  // The range search decodes whole codes, so every row's bits must precede the footer.
  if (packed_len < (uint64_t{num_vals} * num_bits + 7) / 8) return column_invalid(kPackedTooShortText);
  auto space = std::shared_ptr<const CompactSpace>(
      new CompactSpace(std::move(data), unpacker, min_value, max_value, num_vals, std::move(ranges)));
  // Only a space with neither rows nor ranges may have bounds without a code. Rows without ranges
  // fail here, since encode then finds nothing.
  if (num_vals > 0 || !space->ranges_.empty()) {
    if (!space->encode(min_value).found || !space->encode(max_value).found) return column_invalid(kCompactBoundsText);
  }
  const uint64_t last_code = space->ranges_.empty()
                                 ? 0
                                 : space->ranges_.back().compact_start +
                                       static_cast<uint64_t>(space->ranges_.back().end - space->ranges_.back().start);
  // One pass over the rows here lets decode skip range checks on stored codes. The bytes are read
  // through the space because data has been moved into it.
  for (uint32_t row = 0; row < num_vals; ++row) {
    const uint64_t code = unpacker.get(row, space->data_.as_span());
    if (code < kCompactFirstCode || code > last_code) return column_invalid(kCompactCodeText);
  }
  return space;
}

U128 CompactSpace::decode(uint32_t code) const {
  // The last range whose compact_start is <= code; opening keeps every stored code inside one.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), code,
                             [](uint32_t c, const CompactRange& r) { return c < r.compact_start; });
  // A code below the first range gives the first range's start, and with no ranges the result is
  // 0. CodeView can pass such codes from a caller's bounds.
  if (it == ranges_.begin()) return ranges_.empty() ? 0 : ranges_.front().start;
  --it;
  // Codes are dense, so only one past the last range can run beyond its range's end: with [100,
  // 100] at code 12, code 13 gives 101.
  return it->start + (code - it->compact_start);
}

CompactEncoding CompactSpace::encode(U128 value) const {
  // Finds the first range starting above the value; only the range before it can contain the
  // value.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), value,
                             [](U128 v, const CompactRange& r) { return v < r.start; });
  if (it == ranges_.begin()) return {false, 0};
  const size_t i = static_cast<size_t>(it - ranges_.begin()) - 1;
  const CompactRange& range = ranges_[i];
  if (value <= range.end) return {true, static_cast<uint32_t>(value - range.start) + range.compact_start};
  // The value lies past range i, so the next range's index is returned; above the last range that
  // index equals ranges_.size().
  return {false, static_cast<uint32_t>(i + 1)};
}

void CompactSpace::rows_in_value_range(U128 lo, U128 hi, uint32_t row_start, uint32_t row_end,
                                       std::vector<uint32_t>& hits) const {
  if (hi < lo || ranges_.empty()) return;
  const CompactEncoding low = encode(lo);
  if (!low.found && low.code_or_next_range >= ranges_.size()) return;  // above the last range
  // A lower bound in a gap moves up to the next range's first code: with [10, 20] and [100, 100],
  // 50 becomes code 12.
  const uint32_t low_code = low.found ? low.code_or_next_range : ranges_[low.code_or_next_range].compact_start;
  const CompactEncoding high = encode(hi);
  uint32_t high_code;
  if (high.found) {
    high_code = high.code_or_next_range;
  } else {
    if (!low.found && low.code_or_next_range == high.code_or_next_range) return;  // one gap
    if (high.code_or_next_range == 0) return;                                    // below the first range
    const CompactRange& before = ranges_[high.code_or_next_range - 1];
    // An upper bound in a gap moves down to the last code of the range before it, so 50 becomes
    // code 11.
    high_code = before.compact_start + static_cast<uint32_t>(before.end - before.start);
  }
  // Values and codes ascend together, so the code interval selects the same rows. The end is
  // clamped because opening checked packed bytes for num_vals_ rows only.
  unpacker_.ids_in_range(low_code, high_code, row_start, std::min(row_end, num_vals_), data_.as_span(), hits);
}

namespace {

class Ipv6View final : public ColumnValues<Ipv6Address> {
 public:
  explicit Ipv6View(std::shared_ptr<const CompactSpace> space) : space_(std::move(space)) {}
  Ipv6Address get_val(uint32_t row) const override { return u128_to_ipv6(space_->decode(space_->code_of_row(row))); }
  void row_ids_in_value_range(const Ipv6Address& lo, const Ipv6Address& hi, uint32_t row_start, uint32_t row_end,
                              std::vector<uint32_t>& hits) const override {
    space_->rows_in_value_range(ipv6_to_u128(lo), ipv6_to_u128(hi), row_start, row_end, hits);
  }
  Ipv6Address min_value() const override { return u128_to_ipv6(space_->min_value()); }
  Ipv6Address max_value() const override { return u128_to_ipv6(space_->max_value()); }
  uint32_t value_count() const override { return space_->num_vals(); }

 private:
  std::shared_ptr<const CompactSpace> space_;
};

class CodeView final : public ColumnValues<uint64_t> {
 public:
  explicit CodeView(std::shared_ptr<const CompactSpace> space) : space_(std::move(space)) {}
  uint64_t get_val(uint32_t row) const override { return space_->code_of_row(row); }
  // Codes lo .. hi, each taken modulo 2^32, as the values they stand for.
  void row_ids_in_value_range(const uint64_t& lo, const uint64_t& hi, uint32_t row_start, uint32_t row_end,
                              std::vector<uint32_t>& hits) const override {
    if (space_->ranges().empty()) return;
    // Bounds go through values so that codes outside the ranges are clipped by the value search.
    // With last code 12 standing for 100, an upper bound of 14 becomes 102 and still ends at code
    // 12.
    const U128 low = space_->decode(static_cast<uint32_t>(lo));
    const U128 high = space_->decode(static_cast<uint32_t>(hi));
    if (high < low) return;
    space_->rows_in_value_range(low, high, row_start, row_end, hits);
  }
  uint64_t min_value() const override { return code_of(space_->min_value()); }
  uint64_t max_value() const override { return code_of(space_->max_value()); }
  uint32_t value_count() const override { return space_->num_vals(); }

 private:
  // Opening checked that the footer's bounds lie in a range.
  uint64_t code_of(U128 value) const {
    const CompactEncoding encoding = space_->encode(value);
    // Reaches 0 for a space with no rows and no ranges, whose bounds were not checked; real codes
    // start at 1.
    return encoding.found ? encoding.code_or_next_range : 0;
  }
  std::shared_ptr<const CompactSpace> space_;
};

}  // namespace

std::shared_ptr<const ColumnValues<Ipv6Address>> compact_space_ipv6_view(std::shared_ptr<const CompactSpace> space) {
  return std::make_shared<const Ipv6View>(std::move(space));
}

std::shared_ptr<const ColumnValues<uint64_t>> compact_space_u64_view(std::shared_ptr<const CompactSpace> space) {
  return std::make_shared<const CodeView>(std::move(space));
}

}  // namespace trovex::columnar
