// The fast-field range weight: its bound conversions as tables, the column iterator's batch
// widths and seeks over a recording column, and whole range queries over a written segment with
// fast fields of every kind, checked against a brute-force scan of the values the fixture wrote.
#include "trovex/query/range_query_fastfield.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "trovex-columnar/testing/column_writer.h"
#include "trovex-sstable/testing/sstable_writer.h"
#include "trovex/core/empty_scorer.h"
#include "trovex/query/query_test_fixture.h"
#include "trovex/query/range_query.h"
#include "trovex/query/term_range_weight.h"
#include "trovex/testing/doc_iterator_contract.h"
#include "trovex/testing/segment_writer.h"

namespace trovex {
namespace {

namespace w = columnar::testing;
using columnar::U128;

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

// Text for failure messages and, through bound_text, for the comparisons themselves, so distinct
// values have to print differently. That is why doubles use 17 significant digits, enough to tell
// any two apart, and why a 128-bit number is printed as its high and low 64-bit halves, for which
// std::to_string has an overload. 2^100 reads "68719476736:0".
template <typename T>
std::string value_text(const T& v) {
  if constexpr (std::is_same_v<T, double>) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.17g", v);
    return std::string(text);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (std::is_same_v<T, columnar::U128>) {
    return std::to_string(static_cast<uint64_t>(v >> 64)) + ":" + std::to_string(static_cast<uint64_t>(v));
  } else {
    return std::to_string(v);
  }
}

// An absent bound prints as "empty", which keeps a range that can hold nothing apart from an
// unbounded one. Callers holding a plain Bound must name T, because template deduction does not
// look through the conversion to std::optional.
template <typename T>
std::string bound_text(const std::optional<Bound<T>>& bound) {
  if (!bound) return "empty";
  return bound_debug(*bound, [](const T& v) { return value_text(v); });
}

// The table rows name T for integers, since a bare literal such as 3 would deduce int and give a
// Bound<int>.
template <typename T>
Bound<T> inc(T v) {
  return Bound<T>::included(v);
}
template <typename T>
Bound<T> exc(T v) {
  return Bound<T>::excluded(v);
}
template <typename T>
Bound<T> open() {
  return Bound<T>::unbounded();
}

template <typename From, typename To>
struct ConversionCase {
  // An absent `expected` means the converted range can hold no value; a bound that stops limiting
  // the range is an unbounded Bound instead.
  Bound<From> bound;
  bool is_lower;
  std::optional<Bound<To>> expected;
};

// From and To are named by the caller because a braced list of cases cannot be deduced. Both sides
// are compared as text, so a failing row shows its kind and its value.
template <typename From, typename To, typename Convert>
void expect_conversions(const std::vector<ConversionCase<From, To>>& cases, Convert convert) {
  for (const auto& c : cases) {
    // Wrapped in an optional so that bound_text can deduce its type in the message below.
    const std::optional<Bound<From>> given = c.bound;
    EXPECT_EQ(bound_text(convert(c.bound, c.is_lower)), bound_text(c.expected))
        << (c.is_lower ? "lower " : "upper ") << bound_text(given);
  }
}

constexpr bool kLower = true;
constexpr bool kUpper = false;
constexpr std::nullopt_t kEmpty = std::nullopt;

TEST(FastFieldBounds, I64BoundsOnAU64Column) {
  // An included upper bound of -1 admits no u64 and is empty at once. An excluded -7 becomes
  // Excluded 0 instead, which is still a bound here and is found empty only when u64_value_range
  // combines the two sides.
  expect_conversions<int64_t, uint64_t>(
      {
          {inc<int64_t>(-1), kLower, open<uint64_t>()},
          {exc<int64_t>(-5), kLower, open<uint64_t>()},
          {inc<int64_t>(3), kLower, inc<uint64_t>(3)},
          {exc<int64_t>(0), kLower, exc<uint64_t>(0)},
          {inc<int64_t>(-1), kUpper, kEmpty},
          {exc<int64_t>(-7), kUpper, exc<uint64_t>(0)},
          {exc<int64_t>(9), kUpper, exc<uint64_t>(9)},
          {inc<int64_t>(kI64Max), kUpper, inc<uint64_t>(uint64_t{kI64Max})},
          {open<int64_t>(), kUpper, open<uint64_t>()},
      },
      i64_bound_on_u64_column);
}

TEST(FastFieldBounds, U64BoundsOnAnI64Column) {
  // 2^63 is one more than the largest i64, so it is the first u64 without an i64 counterpart. As a
  // lower bound it leaves no i64; as an upper bound it leaves them all.
  const uint64_t two_to_63 = uint64_t{1} << 63;
  expect_conversions<uint64_t, int64_t>(
      {
          {inc<uint64_t>(5), kLower, inc<int64_t>(5)},
          {exc<uint64_t>(uint64_t{kI64Max}), kLower, exc<int64_t>(kI64Max)},
          {inc<uint64_t>(two_to_63), kLower, kEmpty},
          {exc<uint64_t>(kU64Max), kLower, kEmpty},
          {inc<uint64_t>(two_to_63), kUpper, open<int64_t>()},
          {exc<uint64_t>(kU64Max), kUpper, open<int64_t>()},
          {inc<uint64_t>(uint64_t{kI64Max}), kUpper, inc<int64_t>(kI64Max)},
      },
      u64_bound_on_i64_column);
}

TEST(FastFieldBounds, F64BoundsOnIntegerColumnsKeepExactlyTheIntegersThatSatisfyThem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Both powers are exact doubles, while the largest i64 and u64 are not: converted to double they
  // round up to these very values. A range check against the rounded limit with the wrong
  // comparison would let 2^63 through to a conversion that cannot represent it.
  const double two_to_63 = 9223372036854775808.0;
  const double two_to_64 = 18446744073709551616.0;
  // A fraction moves inwards and turns included whichever kind it had: 1.5 becomes 2 as a lower
  // bound and 1 as an upper one, and Excluded -1.5 becomes Included -1 below. A whole number keeps
  // its kind, since Excluded 2.0 must still leave out 2.
  expect_conversions<double, int64_t>(
      {
          {inc(1.5), kLower, inc<int64_t>(2)},
          {inc(1.5), kUpper, inc<int64_t>(1)},
          {inc(-1.5), kUpper, inc<int64_t>(-2)},
          {exc(-1.5), kLower, inc<int64_t>(-1)},
          {exc(2.0), kLower, exc<int64_t>(2)},
          {exc(2.0), kUpper, exc<int64_t>(2)},
          {inc(-1e30), kUpper, kEmpty},
          {inc(-1e30), kLower, open<int64_t>()},
          {inc(1e30), kLower, kEmpty},
          {exc(1e30), kUpper, inc<int64_t>(kI64Max)},
          {inc(-inf), kLower, open<int64_t>()},
          {inc(inf), kUpper, inc<int64_t>(kI64Max)},
          {inc(-two_to_63), kLower, inc<int64_t>(kI64Min)},
          {exc(-two_to_63), kUpper, exc<int64_t>(kI64Min)},
          // 2^63 is past the largest i64: no i64 reaches it, every i64 lies below it.
          {inc(two_to_63), kLower, kEmpty},
          {exc(two_to_63), kUpper, inc<int64_t>(kI64Max)},
          {inc(nan), kLower, inc<int64_t>(0)},
          {exc(nan), kUpper, inc<int64_t>(0)},
          {open<double>(), kLower, open<int64_t>()},
      },
      f64_bound_on_i64_column);
  // Zero is the edge here: no u64 is at or below -0.5, so that upper bound is empty, while 0.5
  // still admits 0. 2^63 is an ordinary value for this type and only 2^64 is past the end.
  expect_conversions<double, uint64_t>(
      {
          {inc(-0.5), kLower, open<uint64_t>()},
          {inc(-0.5), kUpper, kEmpty},
          {inc(0.5), kUpper, inc<uint64_t>(0)},
          {exc(0.0), kLower, exc<uint64_t>(0)},
          {inc(2.25), kLower, inc<uint64_t>(3)},
          {inc(two_to_63), kLower, inc<uint64_t>(uint64_t{1} << 63)},
          {inc(two_to_64), kLower, kEmpty},
          {exc(two_to_64), kUpper, inc<uint64_t>(kU64Max)},
          {inc(1e30), kUpper, inc<uint64_t>(kU64Max)},
          {exc(nan), kLower, inc<uint64_t>(0)},
      },
      f64_bound_on_u64_column);
}

TEST(FastFieldBounds, U64ValueRangeClampsOnlyTheStart) {
  // All cases run against column values in [10, 20]. Excluded 12 to Excluded 15 steps inwards to
  // 13..14. Excluded bounds at the two ends of u64 have nowhere to step and must give none, not
  // wrap around. An open upper side ends at 20, so a start of 21 is empty, whereas an explicit end
  // of 40 is kept and leaves 21..40 for the iterator to find empty.
  const struct {
    Bound<uint64_t> lower, upper;
    std::optional<std::pair<uint64_t, uint64_t>> range;
  } cases[] = {
      {open<uint64_t>(), open<uint64_t>(), std::pair<uint64_t, uint64_t>{10, 20}},
      {inc<uint64_t>(3), inc<uint64_t>(30), std::pair<uint64_t, uint64_t>{10, 30}},
      {exc<uint64_t>(12), exc<uint64_t>(15), std::pair<uint64_t, uint64_t>{13, 14}},
      {exc<uint64_t>(kU64Max), open<uint64_t>(), std::nullopt},
      {open<uint64_t>(), exc<uint64_t>(0), std::nullopt},
      {inc<uint64_t>(21), open<uint64_t>(), std::nullopt},  // above the largest value
      {inc<uint64_t>(21), inc<uint64_t>(40), std::pair<uint64_t, uint64_t>{21, 40}},
      {inc<uint64_t>(15), exc<uint64_t>(15), std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<U64ValueRange> range = u64_value_range(c.lower, c.upper, 10, 20);
    // Copied into a pair because U64ValueRange declares no equality operator for EXPECT_EQ to use.
    std::optional<std::pair<uint64_t, uint64_t>> got;
    if (range) got = std::make_pair(range->start, range->end);
    EXPECT_EQ(got, c.range) << bound_text<uint64_t>(c.lower) << " " << bound_text<uint64_t>(c.upper);
  }
}

TEST(FastFieldBounds, TextBoundsBecomeOrdinalBounds) {
  // Ordinals: b 0, d 1, f 2.
  auto dictionary = columnar::TermDictionary::open_bytes(OwnedBytes::from_vector(
      sstable::testing::SSTableWriter({.keys_per_block = 2}).add("b").add("d").add("f").finish()));
  // Stops the test before the loop dereferences a dictionary that failed to open.
  ASSERT_TRUE(dictionary.ok());
  using Text = std::vector<uint8_t>;
  const auto text = [](std::string_view t) { return Text(t.begin(), t.end()); };
  // For "c", which is missing, the next text is "d" with ordinal 1. As a lower bound that gives
  // Included 1 even when "c" was excluded, because "d" lies above "c" either way. As an upper
  // bound the next ordinal must be left out, so "e" gives Excluded 2 and "f" stays outside.
  // Nothing follows "z", so the largest u64 stands in for it.
  const struct {
    Bound<Text> bound;
    bool is_lower;
    Bound<uint64_t> expected;
  } cases[] = {
      {inc(text("d")), kLower, inc<uint64_t>(1)},       {inc(text("c")), kLower, inc<uint64_t>(1)},
      {exc(text("d")), kLower, exc<uint64_t>(1)},       {exc(text("c")), kLower, inc<uint64_t>(1)},
      {inc(text("d")), kUpper, inc<uint64_t>(1)},       {inc(text("e")), kUpper, exc<uint64_t>(2)},
      {exc(text("d")), kUpper, exc<uint64_t>(1)},       {exc(text("a")), kUpper, exc<uint64_t>(0)},
      {inc(text("z")), kLower, inc<uint64_t>(kU64Max)}, {inc(text("z")), kUpper, exc<uint64_t>(kU64Max)},
      {open<Text>(), kLower, open<uint64_t>()},
  };
  for (const auto& c : cases) {
    auto got = text_bound_to_ordinal_bound(*dictionary, c.bound, c.is_lower);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(bound_text<uint64_t>(*got), bound_text<uint64_t>(c.expected))
        << (c.is_lower ? "lower " : "upper ") << std::string(c.bound.value.begin(), c.bound.value.end());
  }
}

// Values by row, recording every row range the iterator asks about.
class RecordingValues final : public columnar::ColumnValues<uint64_t> {
 public:
  explicit RecordingValues(std::vector<uint64_t> values) : values_(std::move(values)) {}

  uint64_t get_val(uint32_t row) const override { return values_[row]; }
  // Appends the matching rows in ascending order and leaves whatever `hits` already holds. The row
  // range is half open, so a batch of width 128 starting at 0 is recorded as {0, 128}.
  void row_ids_in_value_range(const uint64_t& lo, const uint64_t& hi, uint32_t row_start, uint32_t row_end,
                              std::vector<uint32_t>& hits) const override {
    asked.emplace_back(row_start, row_end);
    for (uint32_t row = row_start; row < row_end; ++row) {
      if (values_[row] >= lo && values_[row] <= hi) hits.push_back(row);
    }
  }
  // Fixed numbers, not the extremes of the stored values. The tests give the iterator its start
  // and end directly, without the clamping of u64_value_range.
  uint64_t min_value() const override { return 0; }
  uint64_t max_value() const override { return 1; }
  uint32_t value_count() const override { return static_cast<uint32_t>(values_.size()); }

  // One entry per call, in call order. It is mutable because the query method it is written from
  // is const.
  mutable std::vector<std::pair<uint32_t, uint32_t>> asked;

 private:
  std::vector<uint64_t> values_;
};

// The column and `values` refer to the same recorder. The iterator works on its own copy of the
// column, so the test reads what was asked through `values`.
struct Recorded {
  std::shared_ptr<RecordingValues> values;
  columnar::Column<uint64_t> column;
};

// A full column over the values: one row per document.
Recorded recorded_column(std::vector<uint64_t> values) {
  // Taken before the values are moved into the recorder, after which the vector can no longer tell
  // its size.
  const auto count = static_cast<uint32_t>(values.size());
  auto recording = std::make_shared<RecordingValues>(std::move(values));
  auto index = columnar::ColumnIndex::open(OwnedBytes::from_vector(w::full_index()), 2, count);
  EXPECT_TRUE(index.ok());
  return {recording, columnar::Column<uint64_t>{std::move(index).value(), recording}};
}

std::vector<uint32_t> widths(const std::vector<std::pair<uint32_t, uint32_t>>& asked) {
  std::vector<uint32_t> out;
  for (const auto& [start, end] : asked) out.push_back(end - start);
  return out;
}

TEST(ColumnRangeDocIterator, BatchesDoubleUpToTheCapUntilAMatchOrTheEnd) {
  // One match at the very end: building the iterator walks every batch before it.
  std::vector<uint64_t> values(500000, 0);
  // Every batch before the last one comes back without a hit, so the constructor alone has to walk
  // the whole column to reach its first match.
  values.back() = 1;
  Recorded recorded = recorded_column(values);
  ColumnRangeDocIterator<uint64_t> it(recorded.column, 1, 1);
  EXPECT_EQ(it.doc(), 499999u);
  std::vector<uint32_t> expected;
  uint64_t covered = 0;
  // The ten doubling batches from 128 to 65536 cover 128 * 1023 = 130944 docs. The next width
  // would be 131072 and is capped at 100000; three such batches reach 430944, and the last is cut
  // to the remaining 69056. `covered` adds the uncut width, so it ends past the size and stops the
  // loop.
  for (uint32_t width = 128; covered < values.size(); width = std::min<uint32_t>(width * 2, 100000)) {
    expected.push_back(static_cast<uint32_t>(std::min<uint64_t>(width, values.size() - covered)));
    covered += width;
  }
  // The widths are also written out, so that a mistake shared by the loop above and the iterator
  // would still show.
  EXPECT_EQ(widths(recorded.values->asked), (std::vector<uint32_t>{128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768,
                                                                   65536, 100000, 100000, 100000, 69056}));
  EXPECT_EQ(widths(recorded.values->asked), expected);
  EXPECT_EQ(recorded.values->asked.front().first, 0u);
  EXPECT_EQ(it.advance(), END_OF_DOCS);
  EXPECT_EQ(recorded.values->asked.size(), expected.size());  // nothing is read past the end
  EXPECT_EQ(it.estimated_len(), 500000u);
}

TEST(ColumnRangeDocIterator, AFarSeekNarrowsTheNextBatchAndSkipsWhatItJumps) {
  Recorded recorded = recorded_column(std::vector<uint64_t>(4000, 7));
  // Construction fetches docs 0..127 and doubles the width to 256 for the batch after it. Every
  // doc matches, so each position below follows from the seek target alone and the recorded ranges
  // show only the batching.
  ColumnRangeDocIterator<uint64_t> it(recorded.column, 7, 7);
  ASSERT_EQ(it.doc(), 0u);
  EXPECT_EQ(it.fetch_horizon(), 256u);
  EXPECT_EQ(it.seek(10), 10u);  // the first seek narrows, inside the loaded batch
  EXPECT_EQ(it.fetch_horizon(), 128u);
  EXPECT_EQ(it.seek(300), 300u);  // 290 past: narrow; docs 128..299 are never read
  EXPECT_EQ(it.seek(400), 400u);  // 100 past: the width grown by the last batch stays
  EXPECT_EQ(it.seek(500), 500u);  // 100 past again, beyond the batch: fetches 256
  EXPECT_EQ(it.seek(450), 500u);  // a seek never moves back, but a lower target counts as far
  EXPECT_EQ(it.fetch_horizon(), 128u);
  // The second batch starts at the seek target 300, not at 128 where the first one ended. It
  // doubles the width to 256, which the near seek to 400 leaves alone, so the seek to 500 fetches
  // 500..755.
  EXPECT_EQ(recorded.values->asked, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 128}, {300, 428}, {500, 756}}));
  // Docs 501 to 755 come from the batch already loaded. The step to 756 needs a new one, and its
  // width is 128 because the backward seek to 450 narrowed it.
  for (DocId d = 501; d < 756; ++d) ASSERT_EQ(it.advance(), d);
  EXPECT_EQ(it.advance(), 756u);
  EXPECT_EQ(recorded.values->asked.back(), (std::pair<uint32_t, uint32_t>{756, 884}));
  // The target lies past the 4000 docs, so the iterator ends without asking the column again and
  // the count of batches stays at four.
  EXPECT_EQ(it.seek(5000), END_OF_DOCS);
  EXPECT_EQ(it.advance(), END_OF_DOCS);
  EXPECT_EQ(recorded.values->asked.size(), 4u);
}

TEST(ColumnRangeDocIterator, FollowsTheIteratorContract) {
  std::vector<uint64_t> values(3000);
  std::vector<DocId> expected;
  for (uint32_t doc = 0; doc < values.size(); ++doc) {
    // 7919 leaves 2 when divided by 13, so the value is 2 * doc modulo 13 and each run of 13 docs
    // takes every value from 0 to 12 once. Two docs in thirteen match 3..4, starting with doc 2
    // (value 4) and doc 8 (value 3).
    values[doc] = (doc * 7919u) % 13u;
    if (values[doc] >= 3 && values[doc] <= 4) expected.push_back(doc);
  }
  // Thin matches and a long gap, so batches come back empty.
  for (uint32_t doc = 1000; doc < 2500; ++doc) values[doc] = 12;
  // The overwritten docs now hold 12, outside 3..4, and those recorded as matches before the
  // overwrite have to leave the expected list.
  expected.erase(std::remove_if(expected.begin(), expected.end(), [](DocId d) { return d >= 1000 && d < 2500; }),
                 expected.end());
  // The factory builds a new column and iterator on each call, so one check cannot leave another
  // with a used position. The iterator's own copy of the column outlives the temporary Recorded.
  testing::expect_doc_iterator_contract(
      [&] { return std::make_unique<ColumnRangeDocIterator<uint64_t>>(recorded_column(values).column, 3, 4); },
      expected, 3000);
  // No value exceeds 12, so 20..30 matches nothing and the iterator must already stand at the end
  // when built.
  testing::expect_doc_iterator_contract(
      [&] { return std::make_unique<ColumnRangeDocIterator<uint64_t>>(recorded_column(values).column, 20, 30); }, {},
      3000);
}

// ---------------------------------------------------------------------------------------------
// Whole range queries over a written segment.

constexpr uint32_t kDocs = 1000;

// Fields in schema order.
enum FieldId : uint32_t {
  kBody,
  kCount,
  kDelta,
  kRatio,
  kWhen,
  kLabel,
  kAddr,
  kFlag,
  kAttrs,
  kBlob,
  kEmptyCount,
  kTags
};

// The position of an entry in this array is its field number, and the FieldId enumerators are
// passed to Field() by that number. A field added or moved here has to be added or moved there as
// well. The numeric fields are fast but not indexed, so a range on them has to be answered from
// column values.
std::string fast_schema_json() {
  const std::string numeric = R"({"indexed": false, "fieldnorms": false, "stored": false, "fast": true})";
  return "[" + testing::text_field_json("body") + R"(,{"name": "count", "type": "u64", "options": )" + numeric +
         R"(},{"name": "delta", "type": "i64", "options": )" + numeric +
         R"(},{"name": "ratio", "type": "f64", "options": )" + numeric +
         R"(},{"name": "when", "type": "date", "options": )" + numeric +
         R"(},{"name": "label", "type": "text", "options": {"fast": true}})"
         R"(,{"name": "addr", "type": "ip_addr", "options": )" +
         numeric + R"(},{"name": "flag", "type": "bool", "options": )" + numeric +
         R"(},{"name": "attrs", "type": "json_object", "options": {"stored": false, "fast": true}})"
         R"(,{"name": "blob", "type": "bytes", "options": )" +
         numeric + R"(},{"name": "empty_count", "type": "u64", "options": )" + numeric +
         R"(},{"name": "tags", "type": "facet", "options": {"stored": false}}])";
}

// Indexed by doc number, with an empty inner vector for a doc without a value.
template <typename V>
using PerDoc = std::vector<std::vector<V>>;

// How many values a doc may hold: exactly one, at most one, or any number including none.
enum class Shape { Full, Optional, Multi };

// The index over the documents' values and the values in row order.
w::Bytes column_index(const PerDoc<uint64_t>& per_doc, Shape shape, std::vector<uint64_t>& rows) {
  std::vector<uint32_t> docs;
  // Starts with 0 and gains one end per doc that has values, so entry k and k + 1 enclose the rows
  // of the k-th such doc. Docs holding {a, b}, {} and {c} give docs {0, 2}, rows {a, b, c} and
  // starts {0, 2, 3}.
  std::vector<uint64_t> starts{0};
  for (uint32_t doc = 0; doc < per_doc.size(); ++doc) {
    // A broken shape fails here, at the doc that breaks it, since otherwise every later doc would
    // be read from the wrong row.
    if (shape == Shape::Full) {
      EXPECT_EQ(per_doc[doc].size(), 1u);
    }
    if (shape == Shape::Optional) {
      EXPECT_LE(per_doc[doc].size(), 1u);
    }
    // Empty docs are left out of `docs` and `starts` together, which keeps the two lists in step.
    if (per_doc[doc].empty()) continue;
    docs.push_back(doc);
    rows.insert(rows.end(), per_doc[doc].begin(), per_doc[doc].end());
    starts.push_back(rows.size());
  }
  switch (shape) {
    case Shape::Full: return w::full_index();
    case Shape::Optional: return w::optional_index(kDocs, docs);
    case Shape::Multi: return w::multivalued_index_v2(kDocs, docs, starts);
  }
  return {};
}

w::Bytes u64_column(const PerDoc<uint64_t>& per_doc, Shape shape) {
  // Filled by column_index, so the index has to be built before the values are written. Full
  // columns use the blockwise encoding and the others the bit-packed one, so the range queries
  // read both.
  std::vector<uint64_t> rows;
  const w::Bytes index = column_index(per_doc, shape, rows);
  return w::numeric_column(index, shape == Shape::Full ? w::blockwise_section_of(rows, 0) : w::bitpacked_section(rows));
}

// The dictionary of every text used, and the column of their ordinals.
w::Bytes text_column(const PerDoc<std::string>& per_doc, Shape shape) {
  // The set removes duplicates and sorts the texts, so the position of a text in it is its
  // ordinal. The dictionary is written in that same order, and comparing ordinals then gives the
  // same answer as comparing texts.
  std::set<std::string> texts;
  for (const auto& values : per_doc) texts.insert(values.begin(), values.end());
  sstable::testing::SSTableWriter dictionary({.keys_per_block = 3});
  for (const std::string& text : texts) dictionary.add(text);
  PerDoc<uint64_t> ordinals(per_doc.size());
  for (size_t doc = 0; doc < per_doc.size(); ++doc) {
    for (const std::string& text : per_doc[doc]) {
      ordinals[doc].push_back(static_cast<uint64_t>(std::distance(texts.begin(), texts.find(text))));
    }
    std::sort(ordinals[doc].begin(), ordinals[doc].end());
  }
  return w::dictionary_column(dictionary.finish(), u64_column(ordinals, shape));
}

// Long double holds every i64, u64 and double exactly, so the scan compares without rounding.
using Num = long double;

// The plain meaning of the bounds, with no conversion, clamping or ordinals, so it shares no logic
// with the code under test. A side that is neither included nor excluded sets no limit, and its
// value is not looked at.
template <typename V>
bool satisfies(const V& v, const Bound<V>& lower, const Bound<V>& upper) {
  using Kind = typename Bound<V>::Kind;
  if (lower.kind == Kind::Included && !(v >= lower.value)) return false;
  if (lower.kind == Kind::Excluded && !(v > lower.value)) return false;
  if (upper.kind == Kind::Included && !(v <= upper.value)) return false;
  if (upper.kind == Kind::Excluded && !(v < upper.value)) return false;
  return true;
}

template <typename V>
std::vector<DocId> scan(const PerDoc<V>& per_doc, const Bound<V>& lower, const Bound<V>& upper) {
  std::vector<DocId> docs;
  for (DocId doc = 0; doc < per_doc.size(); ++doc) {
    for (const V& v : per_doc[doc]) {
      if (satisfies(v, lower, upper)) {
        docs.push_back(doc);
        // A doc with several matching values is listed once, as the query must report it.
        break;
      }
    }
  }
  return docs;
}

// One field's values in the fixture, as the scan reads them.
struct Data {
  // Numbers are kept as plain values and not as the u64 images written to the columns, so a
  // mistake in the encoding shows up as a difference from the scan.
  PerDoc<Num> count, delta, ratio, when, json_i64, json_u64, json_f64, json_date;
  PerDoc<std::string> label, json_text;
  PerDoc<U128> addr;
};

// 128 and 129 sit just past the first batch and 999 is the last doc. Deleted docs still come out
// of the scorer and the scans include them; only count leaves them out.
const std::vector<uint32_t> kDeleted = {3, 128, 129, 640, 999};

// The segment is built once for the whole suite and the tests only read it. `data_` holds what the
// scan compares against and `searcher_` reads the same values back from the written index.
class FastRanges : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    data_ = new Data();
    Data& d = *data_;
    // With a fixed seed and a plain remainder in `pick`, the data is the same on every run and
    // with every standard library, which the standard distributions do not promise. An added or
    // removed pick changes all values drawn after it.
    std::mt19937_64 rng(31);
    const auto pick = [&](uint64_t n) { return rng() % n; };
    PerDoc<uint64_t> count(kDocs), delta(kDocs), ratio(kDocs), when(kDocs), flag(kDocs);
    PerDoc<uint64_t> json_i64(kDocs), json_u64(kDocs), json_f64(kDocs), json_date(kDocs);
    PerDoc<std::string> label(kDocs), json_text(kDocs);
    // Sized up front so that a doc without a value still has its empty entry and doc numbers stay
    // aligned. `label` and `json_text` need no conversion and are copied whole after the loop.
    d.count.resize(kDocs), d.delta.resize(kDocs), d.ratio.resize(kDocs), d.when.resize(kDocs);
    d.json_i64.resize(kDocs), d.json_u64.resize(kDocs), d.json_f64.resize(kDocs), d.json_date.resize(kDocs);
    d.addr.resize(kDocs);
    const std::vector<std::string> words = {"amen", "bless", "grace", "hymn", "lord", "mercy", "psalm", "zion"};
    // The address ranges the compact space numbers from code 1.
    const std::vector<w::CompactRangeFixture> ranges = {{10, 20}, {1000, 1003}, {U128{1} << 100, (U128{1} << 100) + 5}};
    std::vector<uint32_t> codes;
    for (uint32_t doc = 0; doc < kDocs; ++doc) {
      // The largest u64 is stored in doc 7, which makes it the column's maximum and lets ranges
      // ending there match something. All other values lie in 0..59.
      const uint64_t c = doc == 7 ? kU64Max : pick(60);
      count[doc] = {c};
      d.count[doc] = {static_cast<Num>(c)};
      if (pick(10) < 7) {
        // Values lie in -40..40 apart from the two extremes, which docs 11 and 12 hold only if the
        // draw above gives them a value.
        const int64_t v = doc == 11 ? kI64Min : doc == 12 ? kI64Max : static_cast<int64_t>(pick(81)) - 40;
        delta[doc] = {i64_to_u64(v)};
        d.delta[doc] = {static_cast<Num>(v)};
      }
      // Runs of documents without values, then several values each; doc 127 and 128 both hold
      // values so the multi-valued rows meet at a batch edge.
      const uint64_t ratio_count = (doc / 50) % 3 == 0 ? 0 : pick(4) + (doc == 127 || doc == 128);
      // Docs 0..49, 150..199 and so on hold nothing; the others hold up to three values, one more
      // in docs 127 and 128. The values of a doc may repeat and come in any order, so a doc can
      // match through several rows.
      for (uint64_t k = 0; k < ratio_count; ++k) {
        // Steps of one half from -10.0 to 10.0, all exact in binary, so neither the column nor the
        // scan rounds anything.
        const double v = static_cast<double>(pick(41)) * 0.5 - 10.0;
        ratio[doc].push_back(f64_to_u64(v));
        d.ratio[doc].push_back(static_cast<Num>(v));
      }
      for (uint64_t k = 0, n = pick(3); k < n; ++k) {
        // Whole seconds from -5 to 14, in nanoseconds, so dates before the epoch have to sort
        // below those after it.
        const int64_t nanos = static_cast<int64_t>(pick(20)) * 1000000000 - 5000000000;
        when[doc].push_back(i64_to_u64(nanos));
        d.when[doc].push_back(static_cast<Num>(nanos));
      }
      if (pick(10) < 8) label[doc] = {words[pick(words.size())]};
      if (pick(2) == 0) {
        // The second word may equal the first. Sorting and removing duplicates leaves each doc
        // zero, one or two distinct words in dictionary order.
        label[doc].push_back(words[pick(words.size())]);
        std::sort(label[doc].begin(), label[doc].end());
        label[doc].erase(std::unique(label[doc].begin(), label[doc].end()), label[doc].end());
      }
      // Addresses: doc 0 and 1 hold the extremes, the rest anything inside the ranges.
      const w::CompactRangeFixture& range = ranges[doc < 2 ? doc * 2 : pick(ranges.size())];
      const U128 span = range.end - range.start + 1;
      // Docs 0 and 1 take the very first and the very last address, so the minimum and maximum
      // written with the column do occur in it. The others are offsets into ranges of 11, 4 and 6
      // addresses, small enough for a 64-bit draw.
      const U128 address = doc == 0   ? range.start
                           : doc == 1 ? range.end
                                      : range.start + pick(static_cast<uint64_t>(span));
      d.addr[doc] = {address};
      // Codes run on through the ranges without counting the gaps between them. Address 1002
      // passes the 11 addresses of the first range and lies 2 into the second, so its code is 1 +
      // 11 + 2 = 14.
      uint32_t code = 1;
      for (const auto& r : ranges) {
        if (address >= r.start && address <= r.end) {
          code += static_cast<uint32_t>(address - r.start);
          break;
        }
        code += static_cast<uint32_t>(r.end - r.start + 1);
      }
      codes.push_back(code);
      if (pick(3) == 0) flag[doc] = {pick(2)};
      // The JSON object: "n" as i64, "u" as u64, "f" as f64, "s" as text, on different docs.
      if (pick(2) == 0) {
        const int64_t v = static_cast<int64_t>(pick(11)) - 5;
        json_i64[doc] = {i64_to_u64(v)};
        d.json_i64[doc] = {static_cast<Num>(v)};
      }
      if (pick(2) == 0) {
        // The largest u64 sits in doc 20 when that doc gets a value; it has no i64 counterpart, so
        // bounds of the other number types must be converted with care around it.
        const uint64_t v = doc == 20 ? kU64Max : pick(10);
        json_u64[doc] = {v};
        d.json_u64[doc] = {static_cast<Num>(v)};
      }
      if (pick(2) == 0) {
        // Steps of 0.75 from -3.0 to 3.0: whole and fractional values alternate irregularly, so
        // integer bounds meet both.
        const double v = static_cast<double>(pick(9)) * 0.75 - 3.0;
        json_f64[doc] = {f64_to_u64(v)};
        d.json_f64[doc] = {static_cast<Num>(v)};
      }
      if (pick(3) == 0) json_text[doc] = {words[pick(words.size())]};
      if (pick(4) == 0) {
        const int64_t nanos = static_cast<int64_t>(pick(7)) * 1000 - 3000;
        json_date[doc] = {i64_to_u64(nanos)};
        d.json_date[doc] = {static_cast<Num>(nanos)};
      }
    }
    d.label = label;
    d.json_text = json_text;

    fixture_ = new testing::IndexFixture();
    fixture_->schema_json(fast_schema_json());
    testing::WholeSegment segment("000000000000000000000000000000f0", kDocs);
    segment.add_text(kBody, 0, "grace");
    // JSON columns are named by the field, a \x01 byte and the path. The literals for the paths f
    // and d are split in two because both letters are hex digits and would otherwise be read as
    // part of the escape: "\x01f" is the single byte 0x1f. No column is written for empty_count,
    // which the tests use as a field without values.
    segment.add_fast_column({"count", 1, u64_column(count, Shape::Full)})
        .add_fast_column({"delta", 0, u64_column(delta, Shape::Optional)})
        .add_fast_column({"ratio", 2, u64_column(ratio, Shape::Multi)})
        .add_fast_column({"when", 7, u64_column(when, Shape::Multi)})
        .add_fast_column({"label", 4, text_column(label, Shape::Multi)})
        .add_fast_column(
            {"addr", 6,
             w::numeric_column(w::full_index(),
                               w::compact_space_section(ranges, codes, 5, ranges.front().start, ranges.back().end))})
        .add_fast_column({"flag", 5, u64_column(flag, Shape::Optional)})
        .add_fast_column({"attrs\x01n", 0, u64_column(json_i64, Shape::Optional)})
        .add_fast_column({"attrs\x01u", 1, u64_column(json_u64, Shape::Optional)})
        .add_fast_column({"attrs\x01"
                          "f",
                          2, u64_column(json_f64, Shape::Optional)})
        .add_fast_column({"attrs\x01s", 4, text_column(json_text, Shape::Optional)})
        .add_fast_column({"attrs\x01"
                          "d",
                          7, u64_column(json_date, Shape::Optional)})
        .delete_docs(kDeleted, 5);
    fixture_->add_segment(segment.build());
    fixture_->write();
    auto searcher = testing::open_fixture_searcher(*fixture_);
    ASSERT_TRUE(searcher.ok()) << searcher.error().debug();
    searcher_ = new Searcher(std::move(searcher).value());
  }
  // The searcher goes first because it was opened from the fixture's index.
  static void TearDownTestSuite() {
    delete searcher_;
    delete fixture_;
    delete data_;
  }

  static const SegmentReader& segment() { return searcher_->segment_reader(0); }

  // Goes through range_query_new as a user's query does, so the tests also cover which weight the
  // query picks.
  static std::unique_ptr<Weight> weight_of(const Bound<Term>& lower, const Bound<Term>& upper) {
    auto query = range_query_new({lower, upper});
    EXPECT_TRUE(query.ok());
    auto weight = query->weight(ScoringMode::disabled(searcher_->schema(), searcher_));
    EXPECT_TRUE(weight.ok()) << weight.error().debug();
    return std::move(weight).value();
  }

  // Collects docs through the scored walk and checks on the way that each match scores the default
  // boost. Deleted docs are included, as in the scans.
  static Result<std::vector<DocId>> matches(const Weight& weight) {
    std::vector<DocId> docs;
    TROVEX_RETURN_IF_ERROR(weight.for_each(segment(), [&](DocId doc, Score score) {
      EXPECT_EQ(score, 1.0f);
      docs.push_back(doc);
    }));
    return docs;
  }

  // The query's documents against the scan's, by advance, by seeks and counted without the
  // deleted ones.
  static void expect_range(const Bound<Term>& lower, const Bound<Term>& upper, const std::vector<DocId>& expected) {
    auto weight = weight_of(lower, upper);
    // A range answered from the term dictionary could return the same docs, so the kind of weight
    // is checked before its results.
    ASSERT_NE(dynamic_cast<ColumnRangeWeight*>(weight.get()), nullptr);
    auto docs = matches(*weight);
    ASSERT_TRUE(docs.ok()) << docs.error().debug();
    EXPECT_EQ(*docs, expected);
    size_t alive = 0;
    // Adds 1 for each expected doc that is not in the deleted list.
    for (DocId doc : expected) alive += std::find(kDeleted.begin(), kDeleted.end(), doc) == kDeleted.end();
    auto count = weight->count(segment());
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, alive);
    // A new scorer, because seeks only move forward and this walk starts at doc 0.
    auto scorer = weight->scorer(segment(), 1.0f);
    ASSERT_TRUE(scorer.ok());
    // The step grows with the target: 0, 37, 81, 134, 197, 273, 364, 473, then 604, 761 and 950.
    // The last three lie more than 127 past the seek before, so both near and far seeks are made.
    // A target below the current doc must return that doc again, which is also what lower_bound
    // gives.
    for (DocId target = 0; target < kDocs; target += 37 + target / 5) {
      const auto next = std::lower_bound(expected.begin(), expected.end(), target);
      const DocId want = next == expected.end() ? END_OF_DOCS : *next;
      ASSERT_EQ((*scorer)->seek(target), want) << "seek " << target;
    }
  }

  static Data* data_;
  static testing::IndexFixture* fixture_;
  static Searcher* searcher_;
};

Data* FastRanges::data_ = nullptr;
testing::IndexFixture* FastRanges::fixture_ = nullptr;
Searcher* FastRanges::searcher_ = nullptr;

template <typename V>
Bound<Term> term_bound(const Bound<V>& bound, const std::function<Term(V)>& make) {
  // An unbounded side has no meaningful value, so no term is made from it. The cast below works
  // because both kinds come from the same Bound template and list their enumerators in the same
  // order.
  if (bound.kind == Bound<V>::Kind::Unbounded) return unbounded_term_bound();
  return {static_cast<Bound<Term>::Kind>(bound.kind), make(bound.value)};
}

template <typename V>
Bound<Num> num_bound(const Bound<V>& bound) {
  // An unbounded side keeps its kind, and the scan then ignores the converted value.
  return {static_cast<Bound<Num>::Kind>(bound.kind), static_cast<Num>(bound.value)};
}

// Every pair of bounds over the candidate values, in all kinds, but not both open.
template <typename V>
std::vector<std::pair<Bound<V>, Bound<V>>> bound_pairs(const std::vector<V>& candidates) {
  // One open side plus two per candidate: seven candidates give 15 sides and 15 * 15 - 1 = 224
  // pairs. Pairs with the lower value above the upper one are kept on purpose and must match
  // nothing.
  std::vector<Bound<V>> sides = {Bound<V>::unbounded()};
  for (const V& v : candidates) {
    sides.push_back(Bound<V>::included(v));
    sides.push_back(Bound<V>::excluded(v));
  }
  std::vector<std::pair<Bound<V>, Bound<V>>> pairs;
  for (const auto& lower : sides) {
    for (const auto& upper : sides) {
      // An open bound carries no term and so names no field; with both sides open nothing would
      // tell which column is meant.
      if (lower.kind != Bound<V>::Kind::Unbounded || upper.kind != Bound<V>::Kind::Unbounded)
        pairs.emplace_back(lower, upper);
    }
  }
  return pairs;
}

template <typename V>
void expect_numeric_field(const PerDoc<Num>& values, const std::vector<V>& candidates,
                          const std::function<Term(V)>& make) {
  // The same pair is given to the query as terms and to the scan as plain numbers. The trace names
  // the pair, since one call runs through hundreds of them.
  for (const auto& [lower, upper] : bound_pairs(candidates)) {
    SCOPED_TRACE(bound_text<V>(lower) + " .. " + bound_text<V>(upper));
    FastRanges::expect_range(term_bound(lower, make), term_bound(upper, make),
                             scan(values, num_bound(lower), num_bound(upper)));
  }
}

TEST_F(FastRanges, NumericAndDateFieldsMatchTheScan) {
  // The candidates sit on and next to the edges of the data. 59 is the largest ordinary count and
  // 60 the first above it, and a lower bound of Excluded kU64Max - 1 leaves only doc 7.
  expect_numeric_field<uint64_t>(data_->count, {0, 1, 30, 59, 60, kU64Max - 1, kU64Max},
                                 [](uint64_t v) { return term_from_field_u64(Field(kCount), v); });
  expect_numeric_field<int64_t>(data_->delta, {kI64Min, -41, -40, 0, 17, 40, kI64Max},
                                [](int64_t v) { return term_from_field_i64(Field(kDelta), v); });
  // -3.25 falls between two stored steps of one half, and 11.0 lies above every value.
  expect_numeric_field<double>(data_->ratio, {-1e30, -10.0, -3.25, 0.0, 0.5, 10.0, 11.0},
                               [](double v) { return term_from_field_f64(Field(kRatio), v); });
  // The stored dates are whole seconds, so a bound of 1 nanosecond shows that nothing is rounded:
  // an included lower bound of 1 must leave out docs whose only date is 0.
  expect_numeric_field<int64_t>(data_->when, {-6000000000, -5000000000, 0, 1, 14000000000},
                                [](int64_t v) { return term_from_field_date(Field(kWhen), DateTime{v}); });
}

TEST_F(FastRanges, TextFieldsCompareTermOrdinals) {
  const auto make = [](const std::string& text) { return term_from_field_text(Field(kLabel), text); };
  // Present words, missing ones between them, and ones before the first and after the last.
  for (const auto& [lower, upper] : bound_pairs<std::string>({"a", "amen", "gr", "grace", "lord", "m", "zion", "zz"})) {
    SCOPED_TRACE(bound_text<std::string>(lower) + " .. " + bound_text<std::string>(upper));
    expect_range(term_bound<std::string>(lower, make), term_bound<std::string>(upper, make),
                 scan(data_->label, lower, upper));
  }
}

TEST_F(FastRanges, IpRangesCompareAddressesAsNumbers) {
  const auto make = [](U128 v) { return ip_addr_term(Field(kAddr), columnar::u128_to_ipv6(v)); };
  const U128 high = U128{1} << 100;
  // 0 lies below the first address range, 21 in the gap just after it, and 10 and high + 5 are the
  // column's smallest and largest values. Addresses in a gap have no code, so such bounds have to
  // move to the nearest stored range.
  for (const auto& [lower, upper] : bound_pairs<U128>({0, 10, 15, 21, 1001, high, high + 5, ~U128{0}})) {
    SCOPED_TRACE(bound_text<U128>(lower) + " .. " + bound_text<U128>(upper));
    expect_range(term_bound<U128>(lower, make), term_bound<U128>(upper, make), scan(data_->addr, lower, upper));
  }
  // At the ends of the address space an excluded bound leaves nothing.
  for (const auto& [lower, upper] : {std::pair{Bound<U128>::excluded(~U128{0}), Bound<U128>::unbounded()},
                                     std::pair{Bound<U128>::unbounded(), Bound<U128>::excluded(0)}}) {
    // The weight is a temporary and is gone after this statement, so the scorer must not depend on
    // it.
    auto scorer = weight_of(term_bound<U128>(lower, make), term_bound<U128>(upper, make))->scorer(segment(), 1.0f);
    ASSERT_TRUE(scorer.ok());
    EXPECT_NE(dynamic_cast<EmptyScorer*>(scorer->get()), nullptr);
  }
}

// A JSON term of "attrs" at `path` with a leaf of `type` and `payload`.
Term json_term(std::string_view path, TermType type, const std::vector<uint8_t>& payload) {
  // The term is the field and path prefix, then one byte for the type of the leaf, then its value.
  // The payload is taken as it comes, which lets later tests build values of the wrong length.
  Term term = json_term_prefix(Field(kAttrs), path, false);
  term.append_byte(static_cast<uint8_t>(type));
  term.append_bytes(payload);
  return term;
}

// Most significant byte first, so comparing the bytes in order gives the numeric order. The value
// 1 becomes seven zero bytes and a 1.
std::vector<uint8_t> be_bytes(uint64_t v) {
  std::vector<uint8_t> out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  return out;
}

Term json_i64(std::string_view path, int64_t v) { return json_term(path, TermType::I64, be_bytes(i64_to_u64(v))); }
Term json_u64(std::string_view path, uint64_t v) { return json_term(path, TermType::U64, be_bytes(v)); }
Term json_f64(std::string_view path, double v) { return json_term(path, TermType::F64, be_bytes(f64_to_u64(v))); }

TEST_F(FastRanges, JsonNumbersOfEveryTypeOnEveryColumnType) {
  // Path n holds -5..5, u holds 0..9 and at most one largest u64, and f holds steps of 0.75 from
  // -3.0 to 3.0. The candidates fall inside, between and beyond these, and include values the
  // other column types cannot represent.
  const std::vector<int64_t> i64s = {kI64Min, -6, -2, 0, 3, 5, 9, kI64Max};
  const std::vector<uint64_t> u64s = {0, 2, 5, 9, uint64_t{1} << 63, kU64Max};
  const std::vector<double> f64s = {-1e30, -1.5, -0.75, 0.0, 1.5, 2.0, 2.25, 3.0, 1e30};
  for (const auto& [path, values] : {std::pair<std::string, const PerDoc<Num>*>{"n", &data_->json_i64},
                                     {"u", &data_->json_u64},
                                     {"f", &data_->json_f64}}) {
    SCOPED_TRACE("path " + path);
    // A plain copy for the lambdas to capture, since capturing a structured binding is only
    // allowed from C++20 on.
    const std::string p = path;
    // Each path is asked with all three bound types. A lower bound of Included -1.5 starts at -1
    // on n, is open on u, and stays as it is on f.
    expect_numeric_field<int64_t>(*values, i64s, [p](int64_t v) { return json_i64(p, v); });
    expect_numeric_field<uint64_t>(*values, u64s, [p](uint64_t v) { return json_u64(p, v); });
    expect_numeric_field<double>(*values, f64s, [p](double v) { return json_f64(p, v); });
  }
  // Numbers of two types in one range are each converted by their own type.
  for (const auto& [path, values] : {std::pair<std::string, const PerDoc<Num>*>{"n", &data_->json_i64},
                                     {"u", &data_->json_u64},
                                     {"f", &data_->json_f64}}) {
    SCOPED_TRACE("mixed, path " + path);
    // Above -1 and up to 2.5: on n this keeps 0, 1 and 2. On u the negative lower bound opens and
    // the range is again 0..2. On f it keeps -0.75, 0.0, 0.75, 1.5 and 2.25.
    expect_range(Bound<Term>::excluded(json_i64(path, -1)), Bound<Term>::included(json_f64(path, 2.5)),
                 scan(*values, Bound<Num>::excluded(-1), Bound<Num>::included(2.5)));
    // On n this keeps -2..3 and on u 0..3, while on f every value from -2.25 up to the largest,
    // 3.0, remains.
    expect_range(Bound<Term>::included(json_f64(path, -2.25)), Bound<Term>::excluded(json_u64(path, 4)),
                 scan(*values, Bound<Num>::included(-2.25), Bound<Num>::excluded(4)));
  }
  // Dates compare as their terms store them, and only with a date column.
  const auto date = [](std::string_view path, int64_t nanos) {
    return json_term(path, TermType::Date, be_bytes(i64_to_u64(nanos)));
  };
  expect_numeric_field<int64_t>(data_->json_date, {-3001, -3000, 0, 500, 3000, 4000},
                                [&](int64_t v) { return date("d", v); });
  // Path n has only an i64 column, which a date bound does not accept even though both are stored
  // as 64-bit numbers. The answer is no documents, not an error.
  expect_range(Bound<Term>::included(date("n", 0)), unbounded_term_bound(), {});
}

TEST_F(FastRanges, JsonTextAndMissingPaths) {
  const auto make = [](const std::string& text) {
    return json_term("s", TermType::Str, std::vector<uint8_t>(text.begin(), text.end()));
  };
  // "b" is missing from the dictionary and falls between amen and bless, and "zz" falls after the
  // last word.
  for (const auto& [lower, upper] : bound_pairs<std::string>({"b", "grace", "hymn", "zz"})) {
    expect_range(term_bound<std::string>(lower, make), term_bound<std::string>(upper, make),
                 scan(data_->json_text, lower, upper));
  }
  // A path without a column, or a text path asked for numbers, matches nothing.
  expect_range(Bound<Term>::included(json_i64("missing", 0)), unbounded_term_bound(), {});
  // Path s does have a column, but of text, so for a number bound it counts as having none.
  expect_range(Bound<Term>::included(json_i64("s", 0)), unbounded_term_bound(), {});
}

// Kind and text are both checked, as callers see both. The first check returns early, because a
// result that holds a scorer has no error to read.
void expect_invalid(const Result<std::unique_ptr<Scorer>>& scorer, const std::string& text) {
  ASSERT_FALSE(scorer.ok());
  EXPECT_EQ(scorer.error().kind(), EngineErrorKind::InvalidArgument);
  EXPECT_EQ(scorer.error().text(), text);
}

TEST_F(FastRanges, RefusesWhatNoColumnCanCompare) {
  const Term flag = term_from_field_bool(Field(kFlag), true);
  expect_invalid(weight_of(Bound<Term>::included(flag), unbounded_term_bound())->scorer(segment(), 1.0f),
                 "Expected term with u64, i64, f64 or date, but got " + flag.debug());
  // An IPv6 address takes 16 bytes and this term has two.
  const Term short_address = term_from_typed_bytes(TermType::IpAddr, Field(kAddr), std::vector<uint8_t>{1, 2});
  expect_invalid(weight_of(Bound<Term>::included(short_address), unbounded_term_bound())->scorer(segment(), 1.0f),
                 "Expected ip address");
  // Path n does have a column, so the refusal comes from the type of the leaf and not from a
  // missing path.
  for (const TermType type : {TermType::Bytes, TermType::Facet, TermType::Json, TermType::Bool, TermType::IpAddr}) {
    const Term leaf = json_term("n", type, {1});
    expect_invalid(weight_of(Bound<Term>::included(leaf), unbounded_term_bound())->scorer(segment(), 1.0f),
                   "unsupported value bytes type in json term value_bytes Json");
  }
  // A number and a text or a date, or a number with a short value, cannot be compared.
  for (const Term& other : {json_term("n", TermType::Str, {'a'}), json_term("n", TermType::Date, be_bytes(0)),
                            json_term("n", TermType::I64, {1, 2})}) {
    // The lower bound is a valid i64 and could be answered alone. The upper one is a text, a date,
    // or an i64 of two bytes where eight are needed, and it is the pair that is refused.
    expect_invalid(
        weight_of(Bound<Term>::included(json_i64("n", 0)), Bound<Term>::included(other))->scorer(segment(), 1.0f),
        "RangeQuery bounds on a JSON field must hold values of comparable types");
  }
}

TEST_F(FastRanges, WeightChoiceAndEmptyColumns) {
  // Bytes keep the term-dictionary walk even on a fast field.
  const Term blob = term_from_typed_bytes(TermType::Bytes, Field(kBlob), std::vector<uint8_t>{1});
  // Only the kind of weight is checked here and for the facet below, which is not a fast field.
  auto blob_weight = weight_of(Bound<Term>::included(blob), unbounded_term_bound());
  EXPECT_NE(dynamic_cast<TermRangeWeight*>(blob_weight.get()), nullptr);
  const Term tag = term_from_typed_bytes(TermType::Facet, Field(kTags), std::vector<uint8_t>{'a'});
  auto tag_weight = weight_of(Bound<Term>::included(tag), unbounded_term_bound());
  EXPECT_NE(dynamic_cast<TermRangeWeight*>(tag_weight.get()), nullptr);
  // A fast field without a column in the segment matches nothing, without an error.
  expect_range(Bound<Term>::included(term_from_field_u64(Field(kEmptyCount), 0)), unbounded_term_bound(), {});
  // A lower bound above the largest value (10.0) with the upper side open needs no iterator;
  // with a bounded upper side beyond it the iterator finds nothing.
  const Bound<Term> above = Bound<Term>::included(term_from_field_f64(Field(kRatio), 10.5));
  // The open upper side is filled in with the column's maximum, 10.0, so the range would run from
  // 10.5 down to 10.0 and is known to be empty before any doc is read.
  auto open_above = weight_of(above, unbounded_term_bound())->scorer(segment(), 1.0f);
  ASSERT_TRUE(open_above.ok());
  EXPECT_NE(dynamic_cast<EmptyScorer*>(open_above->get()), nullptr);
  auto bounded_above =
      weight_of(above, Bound<Term>::included(term_from_field_f64(Field(kRatio), 20.0)))->scorer(segment(), 1.0f);
  ASSERT_TRUE(bounded_above.ok());
  // The explicit end of 20.0 is not lowered to the maximum, so 10.5..20.0 looks like a range that
  // could match. A real scorer is built, and it stands at the end only after its iterator has
  // searched the column.
  EXPECT_EQ(dynamic_cast<EmptyScorer*>(bounded_above->get()), nullptr);
  EXPECT_EQ((*bounded_above)->doc(), END_OF_DOCS);
  // Excluded 0 above and Excluded of the largest u64 below are empty ranges.
  for (const auto& [lower, upper] :
       {std::pair{unbounded_term_bound(), Bound<Term>::excluded(term_from_field_u64(Field(kCount), 0))},
        std::pair{Bound<Term>::excluded(term_from_field_u64(Field(kCount), kU64Max)), unbounded_term_bound()}}) {
    // No u64 lies below 0 or above the largest one, so these are settled from the bounds alone,
    // although doc 7 does hold the largest value.
    auto scorer = weight_of(lower, upper)->scorer(segment(), 1.0f);
    ASSERT_TRUE(scorer.ok());
    EXPECT_NE(dynamic_cast<EmptyScorer*>(scorer->get()), nullptr);
  }
}

TEST_F(FastRanges, ScoresTheBoostAndExplainsAsConst) {
  auto weight = weight_of(Bound<Term>::included(term_from_field_u64(Field(kCount), 10)),
                          Bound<Term>::included(term_from_field_u64(Field(kCount), 20)));
  const std::vector<DocId> expected = scan(data_->count, Bound<Num>::included(10), Bound<Num>::included(20));
  // The second match is explained further down, and explaining it needs a seek past the first one.
  ASSERT_GE(expected.size(), 2u);
  auto scorer = weight->scorer(segment(), 2.5f);
  ASSERT_TRUE(scorer.ok());
  EXPECT_EQ((*scorer)->score(), 2.5f);
  // The length is the segment's doc count, not the number of matches, which is what makes an
  // intersection lead with its other iterators.
  EXPECT_EQ((*scorer)->estimated_len(), kDocs);
  auto explanation = weight->explain(segment(), expected[1]);
  ASSERT_TRUE(explanation.ok());
  EXPECT_EQ(explanation->description, "Const");
  // The explanation stays at 1.0 although the scorer above was built with a boost of 2.5, because
  // explain takes no boost.
  EXPECT_EQ(explanation->value, 1.0f);
  EXPECT_TRUE(explanation->details.empty());
  // Finds the first doc outside the range. The loop ends because no doc past the last match can be
  // found in the list.
  DocId outside = 0;
  while (std::binary_search(expected.begin(), expected.end(), outside)) ++outside;
  auto refused = weight->explain(segment(), outside);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Document #(" + std::to_string(outside) + ") does not match");
  // The unscored walk hands out the same documents in batches of 64.
  std::vector<DocId> batched;
  ASSERT_TRUE(weight
                  ->for_each_unscored(segment(),
                                      [&](std::span<const DocId> batch) {
                                        EXPECT_LE(batch.size(), 64u);
                                        batched.insert(batched.end(), batch.begin(), batch.end());
                                      })
                  .ok());
  // Equal to the full scan, so this walk also hands out deleted docs and drops none at the batch
  // edges.
  EXPECT_EQ(batched, expected);
}

TEST_F(FastRanges, BoundsOfAnotherTypeThanTheFieldAreAProgrammingError) {
  // Built directly and not through a query, so the bound reaches the weight just as written here:
  // an i64 term on the u64 field count.
  const ColumnRangeWeight mismatched(
      {Bound<Term>::included(term_from_field_i64(Field(kCount), 1)), unbounded_term_bound()});
  // The statement runs in a child process and the pattern is matched against what that process
  // prints before it dies; the backslashes make the parentheses literal. The cast discards the
  // result, which is never produced.
  EXPECT_DEATH((void)mismatched.scorer(segment(), 1.0f), "Field is of type U64\\(.*\\), but got term of type I64");
  // The term holds only the byte of the path's letter, with no leaf type after it, so no type can
  // be read from it to choose a column by.
  const ColumnRangeWeight no_path(
      {Bound<Term>::included(term_from_typed_bytes(TermType::Json, Field(kAttrs), std::vector<uint8_t>{'n'})),
       unbounded_term_bound()});
  EXPECT_DEATH((void)no_path.scorer(segment(), 1.0f), "expected json type in term");
}

}  // namespace
}  // namespace trovex
