/*
 * Pins the byte layout and the read side of a packed document: values go in through the local add
 * helper, which yields a type and address, and come back as views through
 * packed_document_value_resolve. Some tests compare the node buffer byte for byte, so a change of
 * layout shows up there first. Others cover the round trip of a list of values, the lookup of a
 * field's first entry, and the nesting limit with its error.
 */
#include "trovex/schema/document/packed_document.h"

#include <gtest/gtest.h>

namespace trovex {
namespace {

using Bytes = std::vector<uint8_t>;

// Unwraps the result directly, so it is only for values the document is expected to accept; the
// nesting test calls packed_document_add_value itself to look at the error.
NodeRef add(PackedDocument& document, const OwnedValue& value) {
  return packed_document_add_value(document, value).value();
}

// A string is a length byte followed by its text: 0x83 is length 3 with the high bit marking the
// last length byte. It fills offsets 0 to 3, so the U64 lands at address 4 as eight little-endian
// bytes. The bool in between writes nothing, because its value, 1, is carried in the address
// itself.
TEST(PackedDocument, LaysLeavesDownAsTheFormatSays) {
  PackedDocument document = packed_document_new();
  EXPECT_GE(document.node_buffer.capacity(), 1024u);
  EXPECT_EQ(add(document, OwnedValue::string("abc")), (NodeRef{PackedValueType::String, 0}));
  EXPECT_EQ(add(document, OwnedValue::bool_value(true)), (NodeRef{PackedValueType::Bool, 1}));
  EXPECT_EQ(add(document, OwnedValue::u64_value(5)), (NodeRef{PackedValueType::U64, 4}));
  EXPECT_EQ(document.node_buffer, (Bytes{0x83, 'a', 'b', 'c', 5, 0, 0, 0, 0, 0, 0, 0}));
  // Null has neither node bytes nor a meaningful address, so it gets 0 and the buffer stays at 12
  // bytes: 4 for the string and 8 for the number.
  EXPECT_EQ(add(document, OwnedValue::null()), (NodeRef{PackedValueType::Null, 0}));
  EXPECT_EQ(document.node_buffer.size(), 12u);
}

// Children are written first because the list needs their addresses. "x" lands at 0 and "y" at 2,
// so the list starts at 4: 0x84 says four bytes follow, then come the pairs (0x01, 0x80) and
// (0x01, 0x82), each a type code and an address. An object lists key and value the same way, here
// a string at 0 and a null at 0. An empty array is just the length 0x80.
TEST(PackedDocument, PutsAContainersListAfterItsChildren) {
  PackedDocument array_doc = packed_document_new();
  EXPECT_EQ(add(array_doc, OwnedValue::array({OwnedValue::string("x"), OwnedValue::string("y")})),
            (NodeRef{PackedValueType::Array, 4}));
  EXPECT_EQ(array_doc.node_buffer, (Bytes{0x81, 'x', 0x81, 'y', 0x84, 0x01, 0x80, 0x01, 0x82}));

  PackedDocument object_doc = packed_document_new();
  EXPECT_EQ(add(object_doc, OwnedValue::object({{"k", OwnedValue::null()}})), (NodeRef{PackedValueType::Object, 2}));
  EXPECT_EQ(object_doc.node_buffer, (Bytes{0x81, 'k', 0x84, 0x01, 0x80, 0x00, 0x80}));

  PackedDocument empty_doc = packed_document_new();
  EXPECT_EQ(add(empty_doc, OwnedValue::array({})), (NodeRef{PackedValueType::Array, 0}));
  EXPECT_EQ(empty_doc.node_buffer, (Bytes{0x80}));
}

TEST(PackedDocument, ResolvesEveryKindBackToItsValue) {
  std::array<uint8_t, 16> ip{};
  ip[10] = 0xFF;
  ip[11] = 0xFF;
  ip[15] = 1;
  PreTokenizedString pre_tok{"hi there", {Token{0, 2, 0, "hi", 1}}};
  const OwnedValue values[] = {
      OwnedValue::null(),
      OwnedValue::string("text"),
      OwnedValue::u64_value(UINT64_MAX),
      OwnedValue::i64_value(-7),
      OwnedValue::f64_value(-0.0),
      OwnedValue::date_value(DateTime{-5}),
      OwnedValue::facet_value(Facet{std::string("a\0b", 3)}),
      OwnedValue::bytes_value({0, 1, 2}),
      OwnedValue::ip_value(ip),
      OwnedValue::bool_value(false),
      OwnedValue::pre_tok_value(pre_tok),
      OwnedValue::array({OwnedValue::i64_value(1), OwnedValue::array({OwnedValue::string("deep")})}),
      OwnedValue::object({{"k", OwnedValue::string("v")}, {"k", OwnedValue::bool_value(true)}}),
  };
  // All values share one document, so most are resolved from addresses other than 0 and must not
  // disturb each other.
  PackedDocument document = packed_document_new();
  std::vector<NodeRef> refs;
  for (const OwnedValue& value : values) refs.push_back(add(document, value));

  // Compares a resolved view with the owned value's own view, recursively.
  std::function<void(const ValueView&, const ValueView&)> same = [&](const ValueView& a, const ValueView& b) {
    // ASSERT macros return only from the current call of the lambda. A mismatch of shape or size
    // therefore stops that subtree before its elements are indexed, while the outer loop goes on
    // to the next value.
    ASSERT_EQ(a.shape, b.shape);
    if (a.shape == ViewShape::Array) {
      const auto xs = a.elements();
      const auto ys = b.elements();
      ASSERT_EQ(xs.size(), ys.size());
      for (size_t i = 0; i < xs.size(); ++i) same(xs[i], ys[i]);
      return;
    }
    if (a.shape == ViewShape::Object) {
      const auto xs = a.object_entries();
      const auto ys = b.object_entries();
      ASSERT_EQ(xs.size(), ys.size());
      for (size_t i = 0; i < xs.size(); ++i) {
        // Entries are compared by position, so both entries with the duplicate key "k" must
        // survive in their order.
        EXPECT_EQ(xs[i].key, ys[i].key);
        same(xs[i].value, ys[i].value);
      }
      return;
    }
    // The leaf kind must match first; after that every payload field is compared, so fields the
    // kind does not use must agree as well.
    ASSERT_EQ(a.leaf, b.leaf);
    EXPECT_EQ(a.u64, b.u64);
    EXPECT_EQ(a.i64, b.i64);
    // Compared as bits because == treats -0.0 and 0.0 as equal and would miss a lost sign.
    EXPECT_EQ(std::bit_cast<uint64_t>(a.f64), std::bit_cast<uint64_t>(b.f64));
    EXPECT_EQ(a.boolean, b.boolean);
    EXPECT_EQ(a.date, b.date);
    EXPECT_EQ(a.ip, b.ip);
    EXPECT_EQ(a.text, b.text);
    EXPECT_TRUE(std::equal(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end()));
    EXPECT_EQ(a.pre_tok, b.pre_tok);
  };
  for (size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(i);
    same(packed_document_value_resolve(document, refs[i]), owned_value_as_value(values[i]));
  }
  // Texts are views into the node buffer, not copies.
  const ValueView text = packed_document_value_resolve(document, refs[1]);
  // refs[1] is the string "text". Its pointer must fall inside the node buffer, which also means
  // the view is good only while the document lives and its buffer is not reallocated.
  EXPECT_GE(reinterpret_cast<const uint8_t*>(text.text.data()), document.node_buffer.data());
  EXPECT_LT(reinterpret_cast<const uint8_t*>(text.text.data()), document.node_buffer.data() + document.node_buffer.size());
}

TEST(PackedDocument, FirstValueIsTheEarliestEntryOfTheField) {
  PackedDocument document = packed_document_new();
  // Entries are pushed by hand with no node bytes behind them, since the lookup works on the
  // entries alone and returns the type and address found there. Field 2 occurs at addresses 0 and
  // 16, and the earlier one must win.
  document.entries.push_back({2, PackedValueType::U64, 0});
  document.entries.push_back({3, PackedValueType::U64, 8});
  document.entries.push_back({2, PackedValueType::U64, 16});
  EXPECT_EQ(packed_document_first_value(document, 2), (NodeRef{PackedValueType::U64, 0}));
  EXPECT_EQ(packed_document_first_value(document, 3), (NodeRef{PackedValueType::U64, 8}));
  EXPECT_FALSE(packed_document_first_value(document, 4).has_value());
  // Field numbers are u16 in the entries: 65536 + 2 must not match field 2.
  EXPECT_FALSE(packed_document_first_value(document, 65538).has_value());
}

// Wraps a string in the given number of arrays. The string itself is not a level, so 128 gives
// exactly 128 containers.
OwnedValue nested_arrays(int levels) {
  OwnedValue value = OwnedValue::string("leaf");
  for (int i = 0; i < levels; ++i) value = OwnedValue::array({std::move(value)});
  return value;
}

// Checks both sides of the limit: 128 arrays are accepted, and one more is refused with an error
// value rather than followed further down.
TEST(PackedDocument, RefusesNestingDeeperThan128Levels) {
  PackedDocument document = packed_document_new();
  EXPECT_TRUE(packed_document_add_value(document, nested_arrays(128)).ok());
  auto deep = packed_document_add_value(document, nested_arrays(129));
  ASSERT_FALSE(deep.ok());
  ASSERT_EQ(deep.error().kind(), EngineErrorKind::IoError);
  EXPECT_EQ(deep.error().io_error()->kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(deep.error().io_error()->message(), "nesting deeper than 128 levels");
}

}  // namespace
}  // namespace trovex
