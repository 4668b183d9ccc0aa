/*
 * Checks the stored value format in both directions and the errors for damaged input. Byte strings
 * are put together with cat, repeat and text_bytes, then read as a single value through read_one
 * or as a whole document through read_document. The tables spell out the bytes by hand, so a
 * change made to writer and reader alike is still noticed. Later tests cover the nesting limit,
 * text cut short, JSON objects, date units, the order of entries, and the helpers for prefixed
 * bytes and object writing.
 */
#include "trovex/schema/document/stored_value_reader.h"

#include <gtest/gtest.h>

#include "trovex/schema/document/value_helpers.h"

namespace trovex {
namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in order, so a case can be written as field id, type code and payload.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
Bytes repeat(const Bytes& part, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}
// Field id 0 as its four little-endian bytes, which open each value of a document.
const Bytes kField0 = {0, 0, 0, 0};

// Expects a type code first, with no field id. The consumed count is set once a type has been
// read, even if the payload then fails; a bad type code leaves it untouched.
DeserializeResult<OwnedValue> read_one(const Bytes& bytes, uint32_t version = 2, uint64_t* consumed = nullptr) {
  ByteReader cursor{std::span<const uint8_t>(bytes)};
  auto type = binary_read_value_type(cursor);
  if (!type.ok()) return type.error();
  auto value = binary_read_value(cursor, *type, version);
  if (consumed != nullptr) *consumed = cursor.position();
  return value;
}

// The cursor only looks at the bytes, but the returned document has its own node buffer, so it may
// outlive a temporary argument.
DeserializeResult<PackedDocument> read_document(const Bytes& bytes, uint64_t count, uint32_t version = 2) {
  ByteReader cursor{std::span<const uint8_t>(bytes)};
  return binary_document_deserialize(cursor, count, version);
}

// Converts only the first entry. The lambda is a std::function because it must call itself for
// nested values.
OwnedValue first_value_of(const PackedDocument& document) {
  // Back to an owned value through the view, for comparisons.
  std::function<OwnedValue(const ValueView&)> own = [&](const ValueView& view) -> OwnedValue {
    if (view.shape == ViewShape::Array) {
      std::vector<OwnedValue> items;
      for (const ValueView& item : view.elements()) items.push_back(own(item));
      return OwnedValue::array(std::move(items));
    }
    if (view.shape == ViewShape::Object) {
      std::vector<OwnedEntry> entries;
      for (const EntryView& entry : view.object_entries()) entries.push_back({std::string(entry.key), own(entry.value)});
      return OwnedValue::object(std::move(entries));
    }
    switch (view.leaf) {
      case LeafKind::String: return OwnedValue::string(std::string(view.text));
      case LeafKind::I64: return OwnedValue::i64_value(view.i64);
      case LeafKind::U64: return OwnedValue::u64_value(view.u64);
      case LeafKind::DateTime: return OwnedValue::date_value(view.date);
      case LeafKind::Bool: return OwnedValue::bool_value(view.boolean);
      // Leaf kinds not listed above, such as F64, turn into null, so a comparison through this
      // helper is meaningful only for the kinds that are listed.
      default: return OwnedValue::null();
    }
  };
  const PackedEntry& entry = document.entries.at(0);
  return own(packed_document_value_resolve(document, NodeRef{entry.node_type, entry.address}));
}

// Each value must produce exactly the given bytes, and those bytes must produce the value again.
// Lengths and counts have the high bit set on their last byte: 0x82 is 2. An object's count covers
// keys and values, so one entry gives 0x82 as well.
TEST(StoredValue, GoldenBytesPerCodeWriteAndReadBack) {
  std::array<uint8_t, 16> ip{};
  ip[0] = 0x20;
  ip[1] = 0x01;
  ip[15] = 0x07;
  // This text is 25 bytes long, so its length fits in the single byte 0x99, which is 0x80 | 25.
  const std::string pre_tok_json = R"({"text":"hi","tokens":[]})";
  struct Case {
    OwnedValue value;
    Bytes bytes;
  };
  // Number payloads are little-endian, so -2 starts with 0xFE. The F64 words are not plain IEEE
  // bits: 1.0 has its sign bit flipped, from 0x3FF0000000000000 to 0xBFF0000000000000, while -0.0
  // has every bit inverted, from 0x8000000000000000 to 0x7FFFFFFFFFFFFFFF.
  const Case cases[] = {
      {OwnedValue::string("ab"), {0x00, 0x82, 'a', 'b'}},
      {OwnedValue::u64_value(1), {0x01, 1, 0, 0, 0, 0, 0, 0, 0}},
      {OwnedValue::i64_value(-2), {0x02, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {OwnedValue::facet_value(Facet{std::string("a\0b", 3)}), {0x03, 0x83, 'a', 0, 'b'}},
      {OwnedValue::bytes_value({1, 2}), {0x04, 0x82, 1, 2}},
      {OwnedValue::date_value(DateTime{5}), {0x05, 5, 0, 0, 0, 0, 0, 0, 0}},
      {OwnedValue::f64_value(1.0), {0x06, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}},
      {OwnedValue::f64_value(-0.0), {0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {OwnedValue::f64_value(0.0), {0x06, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {OwnedValue::pre_tok_value(PreTokenizedString{"hi", {}}),
       cat({{0x07, 0x00, static_cast<uint8_t>(0x80 | pre_tok_json.size())}, text_bytes(pre_tok_json)})},
      {OwnedValue::bool_value(true), {0x09, 0x01}},
      {OwnedValue::ip_value(ip), {0x0A, 0x20, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07}},
      {OwnedValue::null(), {0x0B}},
      {OwnedValue::array({OwnedValue::null(), OwnedValue::bool_value(false)}), {0x0C, 0x82, 0x0B, 0x09, 0x00}},
      {OwnedValue::object({}), {0x0D, 0x80}},
      {OwnedValue::object({{"k", OwnedValue::null()}}), {0x0D, 0x82, 0x00, 0x81, 'k', 0x0B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    Bytes written;
    ASSERT_TRUE(binary_write_value(c.value, written).ok());
    EXPECT_EQ(written, c.bytes);
    uint64_t consumed = 0;
    auto read = read_one(c.bytes, 2, &consumed);
    ASSERT_TRUE(read.ok()) << read.error().display();
    EXPECT_EQ(*read, c.value);
    // The reader must stop exactly at the end of the value, because the next one follows without
    // any separator.
    EXPECT_EQ(consumed, c.bytes.size());
  }
}

// A word with the top bit set has only that bit flipped back; any other word is inverted whole. So
// 0x400FFFFFFFFFFFFF becomes 0xBFF0000000000000, which is -1.0.
TEST(StoredValue, F64WordsReadThroughTheInverseImage) {
  struct Case {
    uint64_t word;
    double value;
  };
  const Case cases[] = {{0xBFF0000000000000, 1.0},
                        {0x8000000000000000, 0.0},
                        {0x7FFFFFFFFFFFFFFF, -0.0},
                        {0x400FFFFFFFFFFFFF, -1.0}};
  for (const Case& c : cases) {
    Bytes bytes{0x06};
    // Writes the lowest byte first, the order the reader expects.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(c.word >> (8 * i)));
    auto read = read_one(bytes);
    ASSERT_TRUE(read.ok());
    // Compares bits, since == would accept 0.0 in place of -0.0.
    EXPECT_EQ(std::bit_cast<uint64_t>(read->f64), std::bit_cast<uint64_t>(c.value)) << std::hex << c.word;
  }
}

// The same word is scaled by 1000 in version 1 and taken as it is in version 2. INT64_MAX times
// 1000 wraps modulo 2^64 to -1000. The word for -3 is 2^64 - 3, whose product wraps to -3000, so
// dates before 1970 come out right under unsigned arithmetic.
TEST(StoredValue, Version1DatesAreMicrosecondsWrappingAsUnsigned) {
  const auto date_bytes = [](uint64_t v) {
    Bytes bytes{0x05};
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return bytes;
  };
  const Bytes bytes = date_bytes(1'700'000'000'000'000);
  EXPECT_EQ(read_one(bytes, 1)->date.timestamp_nanos, 1'700'000'000'000'000'000);
  EXPECT_EQ(read_one(bytes, 2)->date.timestamp_nanos, 1'700'000'000'000'000);
  EXPECT_EQ(read_one(date_bytes(INT64_MAX), 1)->date.timestamp_nanos,
            static_cast<int64_t>(static_cast<uint64_t>(INT64_MAX) * 1000u));
  EXPECT_EQ(read_one(date_bytes(static_cast<uint64_t>(-3)), 1)->date.timestamp_nanos, -3000);
}

// Each case is a document with one value that must be refused. Together they separate the three
// outcomes: damaged bytes give CorruptedValue with an I/O error inside, a key of the wrong type
// gives TypeMismatch, and the rest give Custom. The huge length and count cases must fail for lack
// of bytes, not by trying to allocate what they announce.
TEST(StoredValue, EachFailureHasItsKindAndText) {
  using Kind = DeserializeError::Kind;
  struct Case {
    const char* name;
    Bytes bytes;
    Kind kind;
    // Set exactly when the expected error wraps an I/O error; it decides which of the checks in
    // the loop applies.
    std::optional<IoErrorKind> io_kind;
    std::string text;  // the I/O error's text, or the error's own display
  };
  const std::string eof = "failed to fill whole buffer";
  // The object and the 128 arrays inside it make 129 levels. The brackets are balanced, so depth
  // is the only thing wrong with the text.
  const Bytes deep_json = cat({{0x08}, text_bytes("{\"a\":"), Bytes(128, '['), Bytes(128, ']'), text_bytes("}")});
  // In the cut length case the byte 0x05 lacks the high bit, so another length byte is expected
  // and missing. In the nesting cases every count is valid and the 129th container is refused
  // before its own count is read. The odd object count, 0x81, announces a single item, so the key
  // "k" has no value.
  const Case cases[] = {
      {"short field id", {0, 0, 0}, Kind::CorruptedValue, IoErrorKind::UnexpectedEof, eof},
      {"no type code", kField0, Kind::CorruptedValue, IoErrorKind::UnexpectedEof, eof},
      {"no extension code", cat({kField0, {0x07}}), Kind::CorruptedValue, IoErrorKind::UnexpectedEof, eof},
      {"no bool byte", cat({kField0, {0x09}}), Kind::CorruptedValue, IoErrorKind::UnexpectedEof, eof},
      {"short u64", cat({kField0, {0x01}, Bytes(7, 0)}), Kind::CorruptedValue, IoErrorKind::UnexpectedEof, eof},
      {"short date", cat({kField0, {0x05}, Bytes(3, 0)}), Kind::CorruptedValue, IoErrorKind::UnexpectedEof, eof},
      {"short ip", cat({kField0, {0x0A}, Bytes(15, 0)}), Kind::CorruptedValue, IoErrorKind::UnexpectedEof, eof},
      {"short bytes", cat({kField0, {0x04, 0x85, 1, 2, 3}}), Kind::CorruptedValue, IoErrorKind::UnexpectedEof, eof},
      {"huge bytes length", cat({kField0, {0x04, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81, 1}}),
       Kind::CorruptedValue, IoErrorKind::UnexpectedEof, eof},
      {"huge array count", cat({kField0, {0x0C, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81, 0x0B}}),
       Kind::CorruptedValue, IoErrorKind::UnexpectedEof, eof},
      {"cut length", cat({kField0, {0x00, 0x05}}), Kind::CorruptedValue, IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"cut element count", cat({kField0, {0x0D}}), Kind::CorruptedValue, IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"code 14", cat({kField0, {14}}), Kind::CorruptedValue, IoErrorKind::InvalidData,
       "No field type is associated with code 14"},
      {"code 255", cat({kField0, {255}}), Kind::CorruptedValue, IoErrorKind::InvalidData,
       "No field type is associated with code 255"},
      {"extension 1", cat({kField0, {0x07, 0x01}}), Kind::CorruptedValue, IoErrorKind::InvalidData,
       "No extended field type is associated with code 1"},
      {"bool 2", cat({kField0, {0x09, 0x02}}), Kind::CorruptedValue, IoErrorKind::InvalidData,
       "invalid bool value on deserialization, data corrupted"},
      {"text not utf-8", cat({kField0, {0x00, 0x81, 0xFF}}), Kind::CorruptedValue, IoErrorKind::InvalidData,
       "stream did not contain valid UTF-8"},
      {"facet not utf-8", cat({kField0, {0x03, 0x82, 0xC3, 0x28}}), Kind::CorruptedValue, IoErrorKind::InvalidData,
       "stream did not contain valid UTF-8"},
      {"key not utf-8", cat({kField0, {0x0D, 0x82, 0x00, 0x81, 0xFF, 0x0B}}), Kind::CorruptedValue,
       IoErrorKind::InvalidData, "stream did not contain valid UTF-8"},
      {"pre-tokenized not utf-8", cat({kField0, {0x07, 0x00, 0x81, 0xFF}}), Kind::CorruptedValue,
       IoErrorKind::InvalidData, "stream did not contain valid UTF-8"},
      {"pre-tokenized bad json", cat({kField0, {0x07, 0x00, 0x82, '{', '}'}}), Kind::CorruptedValue, IoErrorKind::Other,
       "Failed to parse string data as PreTokenizedString."},
      {"coded nesting 129", cat({kField0, repeat({0x0C, 0x81}, 129), {0x0B}}), Kind::CorruptedValue,
       IoErrorKind::InvalidData, "nesting deeper than 128 levels"},
      {"object nesting 129", cat({kField0, repeat({0x0D, 0x82, 0x00, 0x81, 'k'}, 129), {0x0B}}), Kind::CorruptedValue,
       IoErrorKind::InvalidData, "nesting deeper than 128 levels"},
      {"key of type u64", cat({kField0, {0x0D, 0x82, 0x01}, Bytes(8, 0), {0x0B}}), Kind::TypeMismatch, std::nullopt,
       "Type Mismatch: Expected String but found U64"},
      {"field id 65536", {0, 0, 1, 0, 0x0B}, Kind::Custom, std::nullopt, "support only up to u16::MAX field ids"},
      {"odd object count", cat({kField0, {0x0D, 0x81, 0x00, 0x81, 'k'}}), Kind::Custom, std::nullopt,
       "Deserializer should not be empty as it is not marked as complete, this is a bug"},
      {"json not closed", cat({kField0, {0x08}, text_bytes("{\"a\": 1")}), Kind::Custom, std::nullopt, ""},
      {"json bad member", cat({kField0, {0x08}, text_bytes("{\"a\":}")}), Kind::Custom, std::nullopt, ""},
      {"json not an object", cat({kField0, {0x08}, text_bytes("[1]")}), Kind::Custom, std::nullopt,
       "invalid type: sequence, expected a map"},
      {"json nesting 129", cat({kField0, deep_json}), Kind::Custom, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = read_document(c.bytes, 1);
    ASSERT_FALSE(document.ok());
    const DeserializeError& error = document.error();
    ASSERT_EQ(error.kind, c.kind) << error.display();
    // For an I/O error the inner kind and message are checked as well as the display, which puts a
    // fixed sentence before the message.
    if (c.io_kind) {
      EXPECT_EQ(error.io_error->kind(), *c.io_kind);
      EXPECT_EQ(error.io_error->message(), c.text);
      EXPECT_EQ(error.display(), "The value could not be read: " + c.text);
    } else if (!c.text.empty()) {
      // An empty expected text means the wording belongs to the JSON reader; then only the
      // presence of a position is checked.
      EXPECT_EQ(error.display(), c.text);
    } else {
      // The JSON reader's own words, with where it stopped.
      EXPECT_NE(error.display().find(" at line 1 column "), std::string::npos) << error.display();
    }
  }
}

// The counterpart of the 129-level case: the innermost array has depth 127 and is allowed, and the
// null inside it is not a container, so the limit does not apply to it.
TEST(StoredValue, CodedNestingOf128LevelsIsRead) {
  const Bytes bytes = cat({kField0, repeat({0x0C, 0x81}, 128), {0x0B}});
  EXPECT_TRUE(read_document(bytes, 1).ok());
}

// The length says 5 but two bytes are left, and the text becomes "ab" instead of an error. The
// bytes type differs: its short case in the failure table is refused.
TEST(StoredValue, TextLongerThanItsBytesKeepsWhatRemains) {
  auto document = read_document(cat({kField0, {0x00, 0x85, 'a', 'b'}}), 1);
  ASSERT_TRUE(document.ok());
  EXPECT_EQ(first_value_of(*document), OwnedValue::string("ab"));
}

// 0x84 announces four items, which are two entries. Both have the key "k" and both are kept in
// order, unlike duplicate keys in a JSON object.
TEST(StoredValue, ObjectCountsEntriesTwice) {
  EXPECT_EQ(*read_one({0x0D, 0x80}), OwnedValue::object({}));
  const Bytes two = {0x0D, 0x84, 0x00, 0x81, 'k', 0x0B, 0x00, 0x81, 'k', 0x09, 0x01};
  EXPECT_EQ(*read_one(two),
            OwnedValue::object({{"k", OwnedValue::null()}, {"k", OwnedValue::bool_value(true)}}));
}

// Of the two "b" members the later one, 3, is kept, and the result is ordered by key. The "}"
// inside the string must not be taken for the end of the object.
TEST(StoredValue, JsonObjectSortsKeysKeepsLastAndStopsAfterItsBrace) {
  // White space first; a U64 value right after the closing brace.
  const Bytes bytes = cat({{0x08}, text_bytes(" \n{\"b\": 1, \"a\": 2, \"b\": 3, \"s\": \"}\"}"), {0x01, 7, 0, 0, 0, 0, 0, 0, 0}});
  uint64_t consumed = 0;
  auto value = read_one(bytes, 2, &consumed);
  ASSERT_TRUE(value.ok()) << value.error().display();
  EXPECT_EQ(*value, OwnedValue::object({{"a", OwnedValue::i64_value(2)},
                                        {"b", OwnedValue::i64_value(3)},
                                        {"s", OwnedValue::string("}")}}));
  // The nine bytes left over are the U64 that follows: its code and eight payload bytes. Stopping
  // anywhere else would make the next value unreadable.
  EXPECT_EQ(consumed, bytes.size() - 9);
}

// One second after the epoch is 1'000'000'000 ns. The instant comes from parsed text, not from a
// stored count, so version 1 must not multiply it by 1000.
TEST(StoredValue, JsonObjectDatesAreNanosecondsInEitherVersion) {
  const Bytes bytes = cat({{0x08}, text_bytes(R"({"d": "1970-01-01T00:00:01Z"})")});
  for (const uint32_t version : {1u, 2u}) {
    EXPECT_EQ(*read_one(bytes, version), OwnedValue::object({{"d", OwnedValue::date_value(DateTime{1'000'000'000})}}));
  }
}

// Field 7 appears before and after field 9, which shows that entries are neither sorted nor
// grouped by field. The count of 4 ends the read, so the two 0xEE bytes, which are no valid type
// code, are not looked at.
TEST(StoredDocument, KeepsEntriesInStoredOrderAndIgnoresTrailingBytes) {
  EXPECT_TRUE(read_document({}, 0)->entries.empty());
  const Bytes field7 = {7, 0, 0, 0};
  const Bytes bytes = cat({field7, {0x00, 0x81, 'a'}, field7, {0x00, 0x81, 'b'}, {9, 0, 0, 0}, {0x0B}, field7,
                           {0x00, 0x81, 'c'}, {0xEE, 0xEE}});
  auto document = read_document(bytes, 4);
  ASSERT_TRUE(document.ok());
  ASSERT_EQ(document->entries.size(), 4u);
  // The blank at index 2 only fills the place of the null entry, which the loop skips before it
  // compares text.
  const char* expected = "ab c";
  for (size_t i = 0; i < 4; ++i) {
    const PackedEntry& entry = document->entries[i];
    EXPECT_EQ(entry.field, i == 2 ? 9 : 7);
    if (i == 2) continue;
    EXPECT_EQ(packed_document_value_resolve(*document, {entry.node_type, entry.address}).text, std::string(1, expected[i]));
  }
}

// 0x80 is length 0, so one byte is consumed and the 'x' stays for the next read. 0x85 asks for
// five bytes where three remain; those three are returned and the cursor ends at the end of the
// data.
TEST(ValueHelpers, PrefixedBytesTakeWhatRemains) {
  const Bytes empty = {0x80, 'x'};
  ByteReader a{std::span<const uint8_t>(empty)};
  EXPECT_TRUE(read_vint_prefixed_bytes(a)->empty());
  EXPECT_EQ(a.position(), 1u);
  const Bytes short_bytes = {0x85, 1, 2, 3};
  ByteReader b{std::span<const uint8_t>(short_bytes)};
  EXPECT_EQ(*read_vint_prefixed_bytes(b), (Bytes{1, 2, 3}));
  EXPECT_TRUE(b.at_end());
}

// The count is written at the start, 0x86 for three entries of two items each, before any entry
// exists. Whether it was right can therefore be known only at end(), which refuses here because
// one key and value were written instead of three.
TEST(ValueHelpers, ObjectWriterAnnouncesTwiceItsEntriesAndChecksThem) {
  Bytes out;
  BinaryObjectSerializer object = binary_object_serializer_begin(3, out);
  EXPECT_EQ(out, (Bytes{0x86}));
  ASSERT_TRUE(object.write_key("k").ok());
  ASSERT_TRUE(object.write_value(OwnedValue::null()).ok());
  auto end = object.end();
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().io_error()->kind(), IoErrorKind::Other);
  EXPECT_EQ(end.error().io_error()->message(),
            "Unexpected number of entries written to serializer, expected 3 entries, got 1 entries");
}

}  // namespace
}  // namespace trovex
