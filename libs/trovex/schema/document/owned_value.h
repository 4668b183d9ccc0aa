// OwnedValue: one stored value as a tree that owns all its parts, the form the stored-value reader
// builds before packing; ValueView: a borrowed view of a value, over an OwnedValue or over a node
// of a PackedDocument; and the conversion of a parsed JSON value. Plain values; a view must not
// outlive what it views. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trovex-common/date_time.h"
#include "trovex-common/json/json_value.h"
#include "trovex/schema/document/facet.h"
#include "trovex/tokenizer/pre_tokenized_string.h"

namespace trovex {

enum class OwnedValueKind : uint8_t {
  Null = 0,
  String,
  PreTokStr,
  U64,
  I64,
  F64,
  Bool,
  DateTime,
  Facet,
  Bytes,
  Array,
  Object,
  IpAddr,
};

struct OwnedEntry;

// Only the member of the value's kind is meaningful.
struct OwnedValue {
  OwnedValueKind kind = OwnedValueKind::Null;
  uint64_t u64 = 0;
  int64_t i64 = 0;
  double f64 = 0;
  bool boolean = false;
  DateTime date{};
  std::string text;               // String
  Facet facet;                    // Facet
  std::vector<uint8_t> bytes;     // Bytes
  PreTokenizedString pre_tok;     // PreTokStr
  std::array<uint8_t, 16> ip{};   // IpAddr: IPv6, most significant byte first
  std::vector<OwnedValue> items;  // Array
  std::vector<OwnedEntry> entries;  // Object: in order; a key may repeat

  // Defined below, once OwnedEntry is complete.
  OwnedValue();
  ~OwnedValue();
  OwnedValue(const OwnedValue&);
  OwnedValue(OwnedValue&&) noexcept;
  OwnedValue& operator=(const OwnedValue&);
  OwnedValue& operator=(OwnedValue&&) noexcept;

  static OwnedValue null() { return {}; }
  static OwnedValue string(std::string text);
  static OwnedValue u64_value(uint64_t value);
  static OwnedValue i64_value(int64_t value);
  static OwnedValue f64_value(double value);
  static OwnedValue bool_value(bool value);
  static OwnedValue date_value(DateTime value);
  static OwnedValue facet_value(Facet facet);
  static OwnedValue bytes_value(std::vector<uint8_t> bytes);
  static OwnedValue pre_tok_value(PreTokenizedString value);
  static OwnedValue ip_value(std::array<uint8_t, 16> ip);
  static OwnedValue array(std::vector<OwnedValue> items);
  static OwnedValue object(std::vector<OwnedEntry> entries);

  friend bool operator==(const OwnedValue&, const OwnedValue&);
};

struct OwnedEntry {
  std::string key;
  OwnedValue value;
  friend bool operator==(const OwnedEntry&, const OwnedEntry&) = default;
};

inline OwnedValue::OwnedValue() = default;
inline OwnedValue::~OwnedValue() = default;
inline OwnedValue::OwnedValue(const OwnedValue&) = default;
inline OwnedValue::OwnedValue(OwnedValue&&) noexcept = default;
inline OwnedValue& OwnedValue::operator=(const OwnedValue&) = default;
inline OwnedValue& OwnedValue::operator=(OwnedValue&&) noexcept = default;

enum class LeafKind : uint8_t { Null = 0, String, U64, I64, F64, DateTime, Facet, Bytes, IpAddr, Bool, PreTokStr };
enum class ViewShape : uint8_t { Leaf = 0, Array, Object };

class PackedDocument;
struct ValueView;
struct EntryView;

// A leaf carries its data (text, facet and bytes as views); an array or object gives its elements
// or entries, read from the OwnedValue's lists or from the packed node's list bytes.
struct ValueView {
  ViewShape shape = ViewShape::Leaf;
  LeafKind leaf = LeafKind::Null;
  uint64_t u64 = 0;
  int64_t i64 = 0;
  double f64 = 0;
  bool boolean = false;
  DateTime date{};
  std::array<uint8_t, 16> ip{};
  std::string_view text;           // String; Facet: the encoded form
  std::span<const uint8_t> bytes;  // Bytes
  PreTokenizedString pre_tok;      // PreTokStr: a copy of its own

  // Where an array's or object's contents live: an OwnedValue, or a node list of a document.
  const OwnedValue* owned = nullptr;
  const PackedDocument* document = nullptr;
  std::span<const uint8_t> node_list;

  // REQUIRES: shape == Array.
  std::vector<ValueView> elements() const;
  // REQUIRES: shape == Object.
  std::vector<EntryView> object_entries() const;
};

struct EntryView {
  std::string_view key;
  ValueView value;
};

ValueView owned_value_as_value(const OwnedValue& value);

// JSON to value: integers 0 .. 2^63-1 and negatives are I64, larger ones U64, other numbers F64;
// a text that starts with a digit and is a complete RFC 3339 date-time is a DateTime, any other
// text a String; object members in ascending byte order of their keys, the last value of a
// repeated key winning. Never fails.
OwnedValue owned_value_from_json(const JsonValue& json);

}  // namespace trovex
