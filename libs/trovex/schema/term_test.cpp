/*
 * Pins down the byte form of a term and the readers and printed text built on it. As the expected
 * bytes show, a term is four big-endian field bytes, one type byte, then the value, with numbers
 * stored so that comparing bytes compares values. Terms come from the typed constructors, or from
 * term_from_typed_bytes where a payload must be malformed. They are then checked as raw bytes, as
 * debug text and through the value readers. Sorting and the ordered set of collected terms depend
 * on the same byte order, so both are checked here too.
 */
#include "trovex/schema/term.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace trovex {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the whole term, field and type bytes included, into a vector that can be compared with a
// literal byte list.
Bytes bytes_of(const Term& term) { return {term.as_bytes().begin(), term.as_bytes().end()}; }
Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct TermCase {
  Term term;
  Bytes bytes;
  std::string debug;
  std::optional<uint64_t> as_u64;  // none: term_value_as_u64 fails
};

TEST(Term, TypesTable) {
  const std::array<uint8_t, 16> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xC0, 0xA8, 0x00, 0x01};
  // The length 5 is spelled out because the literal contains a zero byte: measured as a C string
  // it would end after "a". The zero separates facet segments, while the slash belongs to the
  // second segment and is therefore printed escaped, as /a/b\/c.
  const Bytes facet_payload = bytes_of(std::string_view("a\0b/c", 5));
  const Bytes raw_bytes = {1, 2, 3};
  // Seven and nine bytes, one either side of the eight a number takes. Both terms can be built,
  // but they print an empty value and the u64 reader refuses them.
  const Bytes short_u64 = {0, 0, 0, 0, 0, 0, 7};
  const Bytes long_u64 = {0, 0, 0, 0, 0, 0, 0, 0, 7};
  const Bytes bad_utf8 = {0x61, 0xFF};
  // A JSON term is put together in order: the path with its end mark, then the type code of the
  // leaf, then the leaf's value. Appending in another order would make the readers take value
  // bytes for the type code.
  Term json = json_term_prefix(Field(0), "attrs.size", false);
  json.append_byte(static_cast<uint8_t>(TermType::U64));
  json.append_bytes(std::array<uint8_t, 8>{0, 0, 0, 0, 0, 0, 0, 7});

  // Signed numbers have the sign bit flipped: -1 becomes 0x7FFFFFFFFFFFFFFF and 0 becomes
  // 0x8000000000000000, one above it. A negative double has all its bits inverted, so -1.5,
  // 0xBFF8000000000000, becomes 0x4007FFFFFFFFFFFF; a positive one just gets the sign bit set. The
  // 1e20 and JSON rows take their expected bytes from the term itself, so they test the printed
  // text and the reader, not the layout.
  const std::vector<TermCase> cases = {
      {term_from_field_u64(Field(2), 7), {0, 0, 0, 2, 0x75, 0, 0, 0, 0, 0, 0, 0, 7}, "Term(field=2, type=U64, 7)", 7},
      {term_from_field_i64(Field(0), -1), {0, 0, 0, 0, 0x69, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       "Term(field=0, type=I64, -1)", 0x7FFFFFFFFFFFFFFFULL},
      {term_from_field_i64(Field(0), 0), {0, 0, 0, 0, 0x69, 0x80, 0, 0, 0, 0, 0, 0, 0}, "Term(field=0, type=I64, 0)",
       0x8000000000000000ULL},
      {term_from_field_f64(Field(0), -1.5), {0, 0, 0, 0, 0x66, 0x40, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       "Term(field=0, type=F64, -1.5)", 0x4007FFFFFFFFFFFFULL},
      {term_from_field_f64(Field(0), 1.5), {0, 0, 0, 0, 0x66, 0xBF, 0xF8, 0, 0, 0, 0, 0, 0},
       "Term(field=0, type=F64, 1.5)", 0xBFF8000000000000ULL},
      {term_from_field_f64(Field(0), 1e20), bytes_of(term_from_field_f64(Field(0), 1e20)),
       "Term(field=0, type=F64, 1e20)", f64_to_u64(1e20)},
      {term_from_field_bool(Field(1), true), {0, 0, 0, 1, 0x6F, 0, 0, 0, 0, 0, 0, 0, 1},
       "Term(field=1, type=Bool, true)", std::nullopt},
      {term_from_field_date(Field(0), DateTime{1714564800LL * 1000000000LL}),
       {0, 0, 0, 0, 0x64, 0x97, 0xCB, 0x5B, 0x99, 0xF8, 0x63, 0x80, 0x00},
       "Term(field=0, type=Date, 2024-05-01T12:00:00Z)", i64_to_u64(1714564800LL * 1000000000LL)},
      {term_from_field_text(Field(3), "hi \"x\""), {0, 0, 0, 3, 0x73, 'h', 'i', ' ', '"', 'x', '"'},
       "Term(field=3, type=Str, \"hi \\\"x\\\"\")", std::nullopt},
      {term_from_typed_bytes(TermType::Str, Field(0), bad_utf8), {0, 0, 0, 0, 0x73, 0x61, 0xFF},
       "Term(field=0, type=Str, )", std::nullopt},
      {term_from_typed_bytes(TermType::Facet, Field(0), facet_payload), {0, 0, 0, 0, 0x68, 'a', 0, 'b', '/', 'c'},
       "Term(field=0, type=Facet, /a/b\\/c)", std::nullopt},
      {term_from_typed_bytes(TermType::Facet, Field(0), {}), {0, 0, 0, 0, 0x68}, "Term(field=0, type=Facet, /)",
       std::nullopt},
      {term_from_typed_bytes(TermType::Bytes, Field(0), raw_bytes), {0, 0, 0, 0, 0x62, 1, 2, 3},
       "Term(field=0, type=Bytes, [1, 2, 3])", std::nullopt},
      {ip_addr_term(Field(4), mapped),
       {0, 0, 0, 4, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xC0, 0xA8, 0x00, 0x01},
       "Term(field=4, type=IpAddr, ::ffff:192.168.0.1)", std::nullopt},
      {json, bytes_of(json), "Term(field=0, type=Json, path=attrs.size, type=U64, 7)", std::nullopt},
      {term_from_typed_bytes(TermType::U64, Field(0), short_u64), {0, 0, 0, 0, 0x75, 0, 0, 0, 0, 0, 0, 7},
       "Term(field=0, type=U64, )", std::nullopt},
      {term_from_typed_bytes(TermType::U64, Field(0), long_u64), {0, 0, 0, 0, 0x75, 0, 0, 0, 0, 0, 0, 0, 0, 7},
       "Term(field=0, type=U64, )", std::nullopt},
      {term_from_field_u64(Field(0x01020304), 0), {1, 2, 3, 4, 0x75, 0, 0, 0, 0, 0, 0, 0, 0},
       "Term(field=16909060, type=U64, 0)", 0},
  };
  for (const TermCase& c : cases) {
    EXPECT_EQ(bytes_of(c.term), c.bytes) << c.debug;
    EXPECT_EQ(c.term.debug(), c.debug);
    // Both type and length count here: the Bool row has an eight-byte value and is still refused,
    // as are the U64 rows of seven and nine bytes.
    const Result<uint64_t> value = term_value_as_u64(c.term);
    if (c.as_u64.has_value()) {
      // ASSERT leaves the test at once, so value() is not called on a failed result.
      ASSERT_TRUE(value.ok()) << c.debug;
      EXPECT_EQ(value.value(), *c.as_u64) << c.debug;
    } else {
      ASSERT_FALSE(value.ok()) << c.debug;
      EXPECT_EQ(value.error().kind(), EngineErrorKind::InvalidArgument);
      // The message quotes the debug text, so a malformed term must still be printable for its
      // error to be reported.
      EXPECT_EQ(value.error().text(), "Expected term with u64, i64, f64 or date, but got " + c.debug);
    }
  }
}

TEST(Term, FieldAndTypeReaders) {
  // 258 is 0x0102 and fills two of the field bytes, so a reader that used one byte or the wrong
  // byte order would not give 258 back.
  const Term term = term_from_field_text(Field(258), "x");
  EXPECT_EQ(term.field(), Field(258));
  EXPECT_EQ(term.type(), TermType::Str);
  EXPECT_EQ(term_type_code(term), TermType::Str);
  EXPECT_EQ(Field(3).debug(), "Field(3)");
}

TEST(Term, IpAddressReader) {
  const std::array<uint8_t, 16> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xC0, 0xA8, 0x00, 0x01};
  const Result<std::array<uint8_t, 16>> address = term_value_as_ip_addr(ip_addr_term(Field(0), mapped));
  ASSERT_TRUE(address.ok());
  EXPECT_EQ(address.value(), mapped);
  EXPECT_EQ(ipv6_address_text(address.value()), "::ffff:192.168.0.1");

  const Bytes fifteen(15, 0);
  // One term has the wrong type, the other the right type but one byte too few; both get the same
  // error.
  for (const Term& term : {term_from_field_text(Field(0), "x"), term_from_typed_bytes(TermType::IpAddr, Field(0), fifteen)}) {
    const auto refused = term_value_as_ip_addr(term);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), EngineErrorKind::InvalidArgument);
    EXPECT_EQ(refused.error().text(), "Expected ip address");
  }
}

TEST(Term, Ipv6Text) {
  struct Case {
    std::array<uint8_t, 16> address;
    const char* text;
  };
  // The longest run of zero groups becomes "::". Groups 1,0,0,2,0,0,3,4 have two runs of equal
  // length and the first is shortened; in 1,0,2,0,0,0,3,4 the later, longer one is. A single zero
  // group stays "0", and leading zeros within a group are dropped, so 0x0db8 prints as db8.
  const Case cases[] = {
      {{}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
      {{0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 4}, "1::2:0:0:3:4"},
      {{0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 4}, "1:0:2::3:4"},
      {{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}, "1:2:3:4:5:6:7:0"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0xbc, 0xde, 0xf0}, "fe80::abc:def0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ipv6_address_text(c.address), c.text);
}

TEST(Term, JsonPathAndPayload) {
  // Path "a", separator 0x01, "b", then 0x00 to end the path, 0x73 for a Str leaf and 0x78 for its
  // value "x".
  const Bytes golden = {0x61, 0x01, 0x62, 0x00, 0x73, 0x78};
  const Term term = term_from_typed_bytes(TermType::Json, Field(0), golden);
  // The literal is split because "b" is a hex digit: written together, \x01b would be the one byte
  // 0x1b. The reader returns the raw separator, which the debug text shows as a dot.
  EXPECT_EQ(term_json_path(term), std::string("a\x01" "b"));
  EXPECT_EQ(term_value_payload(term.value_bytes()), Bytes{0x78});
  EXPECT_EQ(term.debug(), "Term(field=0, type=Json, path=a.b, type=Str, \"x\")");

  Term built = json_term_prefix(Field(0), "a.b", false);
  built.append_byte(static_cast<uint8_t>(TermType::Str));
  built.append_byte('x');
  EXPECT_EQ(bytes_of(built), bytes_of(term));

  // Without a zero byte the path has no end, so there is no path, and the payload falls back to
  // the whole value.
  const Bytes no_end = {0x61, 0x62};
  const Term without_end = term_from_typed_bytes(TermType::Json, Field(0), no_end);
  EXPECT_EQ(term_json_path(without_end), std::nullopt);
  EXPECT_EQ(term_value_payload(without_end.value_bytes()), no_end);
  EXPECT_EQ(without_end.debug(), "Term(field=0, type=Json, )");
  // A leaf code that names no type prints no value instead of stopping the program.
  const Term bad_leaf = term_from_typed_bytes(TermType::Json, Field(0), Bytes{0x61, 0x00, 0xFF, 0x78});
  EXPECT_EQ(bad_leaf.debug(), "Term(field=0, type=Json, path=a, )");
  // The payload reader steps over the leaf code without checking it, so "x" comes back even though
  // debug() can't print it.
  EXPECT_EQ(term_value_payload(bad_leaf.value_bytes()), Bytes{0x78});

  const Term empty = term_from_typed_bytes(TermType::Json, Field(0), {});
  EXPECT_EQ(term_json_path(empty), std::nullopt);
  EXPECT_TRUE(term_value_payload(empty.value_bytes()).empty());

  // Values of other types are their own payload. Read as JSON, the leading zero here would end an
  // empty path and bytes would be lost.
  EXPECT_EQ(term_value_payload(term_from_field_u64(Field(0), 7).value_bytes()), (Bytes{0, 0, 0, 0, 0, 0, 0, 7}));
  EXPECT_EQ(term_json_path(term_from_field_text(Field(0), "a")), std::nullopt);
}

TEST(Term, JsonPrefixEscapesAndExpandedDots) {
  // The path is a.b\.c: the plain dot splits segments, while the escaped one stays a literal dot
  // inside "b.c". With expanded dots, the escaped one becomes a separator as well.
  const Term plain = json_term_prefix(Field(1), "a.b\\.c", false);
  EXPECT_EQ(bytes_of(plain), (Bytes{0, 0, 0, 1, 0x6A, 'a', 0x01, 'b', '.', 'c', 0x00}));
  const Term expanded = json_term_prefix(Field(1), "a.b\\.c", true);
  EXPECT_EQ(bytes_of(expanded), (Bytes{0, 0, 0, 1, 0x6A, 'a', 0x01, 'b', 0x01, 'c', 0x00}));
  EXPECT_EQ(plain.debug(), "Term(field=1, type=Json, path=a.b.c, )");
}

TEST(Term, FloatTermsSortNumerically) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> ordered = {-inf, -1.5, -0.0, 0.0, 1.5, inf};
  std::vector<Term> terms;
  // Pushed in descending order, so the sort has to move them.
  for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) terms.push_back(term_from_field_f64(Field(0), *it));
  std::sort(terms.begin(), terms.end());
  for (size_t i = 0; i < ordered.size(); ++i) {
    // -0.0 and 0.0 are equal as doubles but differ as terms, 0x7FFFFFFFFFFFFFFF and
    // 0x8000000000000000, so their order is tested too.
    EXPECT_EQ(terms[i], term_from_field_f64(Field(0), ordered[i])) << i;
  }
  EXPECT_EQ(f64_to_u64(-inf), 0x000FFFFFFFFFFFFFULL);
  EXPECT_EQ(f64_to_u64(inf), 0xFFF0000000000000ULL);
  EXPECT_EQ(f64_to_u64(-0.0), 0x7FFFFFFFFFFFFFFFULL);
  EXPECT_EQ(u64_to_f64(f64_to_u64(-1.5)), -1.5);
  EXPECT_EQ(i64_to_u64(std::numeric_limits<int64_t>::min()), 0u);
  // A term that is a prefix of another sorts first.
  EXPECT_LT(term_from_field_text(Field(0), "ab"), term_from_field_text(Field(0), "abc"));
}

TEST(Term, CollectFieldTermsKeepsTargetFieldInByteOrder) {
  // Out of order on purpose, with one term of another field and "b" twice as separate objects: the
  // set must compare contents, not addresses, to end up with two entries.
  const std::vector<Term> visited = {term_from_field_text(Field(1), "b"), term_from_field_text(Field(2), "a"),
                                     term_from_field_text(Field(1), "a"), term_from_field_text(Field(1), "b")};
  TermRefSet terms;
  const auto visitor = collect_field_terms(Field(1), terms);
  for (const Term& term : visited) visitor(term);
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(**terms.begin(), term_from_field_text(Field(1), "a"));
  EXPECT_EQ(**std::next(terms.begin()), term_from_field_text(Field(1), "b"));
}

TEST(TermDeathTest, InvalidTypeCodeStops) {
  // Building a term accepts an unknown type code; printing it is what stops the program. An
  // unknown JSON leaf code, by contrast, just prints no value.
  const Term term = term_from_typed_bytes(static_cast<TermType>(0x41), Field(0), {});
  EXPECT_DEATH((void)term.debug(), "The term has an invalid type code");
}

}  // namespace
}  // namespace trovex
