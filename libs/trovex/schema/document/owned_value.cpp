/*
 * Builds, compares and views tagged values. The factories set a kind together with the member that
 * carries it, and equality and the view conversion switch on that kind to pick the member again.
 * JSON enters through owned_value_from_json, which recurses through arrays and objects and
 * assembles its results with the factories. owned_value_as_value goes one level deep: a leaf is
 * exposed at once, while a container is handed on as a pointer that ValueView's accessors walk
 * later.
 */
#include "trovex/schema/document/owned_value.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "trovex/schema/document/rfc3339.h"

namespace trovex {

// Like the other factories, this starts from a default value, so members of other kinds keep their
// defaults. The text is stored as given; spotting dates is left to owned_value_from_json.
OwnedValue OwnedValue::string(std::string text) {
  OwnedValue v;
  v.kind = OwnedValueKind::String;
  v.text = std::move(text);
  return v;
}
OwnedValue OwnedValue::u64_value(uint64_t value) {
  OwnedValue v;
  v.kind = OwnedValueKind::U64;
  v.u64 = value;
  return v;
}
OwnedValue OwnedValue::i64_value(int64_t value) {
  OwnedValue v;
  v.kind = OwnedValueKind::I64;
  v.i64 = value;
  return v;
}
OwnedValue OwnedValue::f64_value(double value) {
  OwnedValue v;
  v.kind = OwnedValueKind::F64;
  v.f64 = value;
  return v;
}
OwnedValue OwnedValue::bool_value(bool value) {
  OwnedValue v;
  v.kind = OwnedValueKind::Bool;
  v.boolean = value;
  return v;
}
OwnedValue OwnedValue::date_value(DateTime value) {
  OwnedValue v;
  v.kind = OwnedValueKind::DateTime;
  v.date = value;
  return v;
}
// Takes the facet already encoded; text such as "/a/b" has to go through facet_from_text first.
OwnedValue OwnedValue::facet_value(Facet facet) {
  OwnedValue v;
  v.kind = OwnedValueKind::Facet;
  v.facet = std::move(facet);
  return v;
}
OwnedValue OwnedValue::bytes_value(std::vector<uint8_t> bytes) {
  OwnedValue v;
  v.kind = OwnedValueKind::Bytes;
  v.bytes = std::move(bytes);
  return v;
}
OwnedValue OwnedValue::pre_tok_value(PreTokenizedString value) {
  OwnedValue v;
  v.kind = OwnedValueKind::PreTokStr;
  v.pre_tok = std::move(value);
  return v;
}
OwnedValue OwnedValue::ip_value(std::array<uint8_t, 16> ip) {
  OwnedValue v;
  v.kind = OwnedValueKind::IpAddr;
  v.ip = ip;
  return v;
}
OwnedValue OwnedValue::array(std::vector<OwnedValue> items) {
  OwnedValue v;
  v.kind = OwnedValueKind::Array;
  v.items = std::move(items);
  return v;
}
OwnedValue OwnedValue::object(std::vector<OwnedEntry> entries) {
  OwnedValue v;
  v.kind = OwnedValueKind::Object;
  v.entries = std::move(entries);
  return v;
}

// Values of different kinds are unequal even when the numbers agree: I64 5 differs from U64 5.
// Arrays and objects come back to this operator for their children, and order counts, so two
// objects with the same entries in another order differ.
bool operator==(const OwnedValue& a, const OwnedValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case OwnedValueKind::Null: return true;
    case OwnedValueKind::String: return a.text == b.text;
    case OwnedValueKind::PreTokStr: return a.pre_tok == b.pre_tok;
    case OwnedValueKind::U64: return a.u64 == b.u64;
    case OwnedValueKind::I64: return a.i64 == b.i64;
    // Bitwise, so -0.0 and +0.0 differ and a NaN equals itself.
    case OwnedValueKind::F64: return std::bit_cast<uint64_t>(a.f64) == std::bit_cast<uint64_t>(b.f64);
    case OwnedValueKind::Bool: return a.boolean == b.boolean;
    case OwnedValueKind::DateTime: return a.date == b.date;
    case OwnedValueKind::Facet: return a.facet == b.facet;
    case OwnedValueKind::Bytes: return a.bytes == b.bytes;
    case OwnedValueKind::Array: return a.items == b.items;
    case OwnedValueKind::Object: return a.entries == b.entries;
    case OwnedValueKind::IpAddr: return a.ip == b.ip;
  }
  return false;
}

// Text and bytes in the result point into `value`, so assigning to it can invalidate them just as
// destroying it does.
ValueView owned_value_as_value(const OwnedValue& value) {
  ValueView view;
  switch (value.kind) {
    case OwnedValueKind::Null: view.leaf = LeafKind::Null; break;
    case OwnedValueKind::String:
      view.leaf = LeafKind::String;
      view.text = value.text;
      break;
    case OwnedValueKind::PreTokStr:
      view.leaf = LeafKind::PreTokStr;
      view.pre_tok = value.pre_tok;
      break;
    case OwnedValueKind::U64:
      view.leaf = LeafKind::U64;
      view.u64 = value.u64;
      break;
    case OwnedValueKind::I64:
      view.leaf = LeafKind::I64;
      view.i64 = value.i64;
      break;
    case OwnedValueKind::F64:
      view.leaf = LeafKind::F64;
      view.f64 = value.f64;
      break;
    case OwnedValueKind::Bool:
      view.leaf = LeafKind::Bool;
      view.boolean = value.boolean;
      break;
    case OwnedValueKind::DateTime:
      view.leaf = LeafKind::DateTime;
      view.date = value.date;
      break;
    case OwnedValueKind::Facet:
      view.leaf = LeafKind::Facet;
      view.text = value.facet.encoded;
      break;
    case OwnedValueKind::Bytes:
      view.leaf = LeafKind::Bytes;
      view.bytes = value.bytes;
      break;
    case OwnedValueKind::IpAddr:
      view.leaf = LeafKind::IpAddr;
      view.ip = value.ip;
      break;
    case OwnedValueKind::Array:
      view.shape = ViewShape::Array;
      // No child is visited here. A non-null `owned` also tells elements() to read these items
      // instead of a packed node list. `leaf` keeps its Null default, so callers must look at
      // `shape` first.
      view.owned = &value;
      break;
    case OwnedValueKind::Object:
      view.shape = ViewShape::Object;
      view.owned = &value;
      break;
  }
  return view;
}

OwnedValue owned_value_from_json(const JsonValue& json) {
  switch (json.kind) {
    case JsonKind::Null: return OwnedValue::null();
    case JsonKind::Bool: return OwnedValue::bool_value(json.boolean);
    case JsonKind::Unsigned:
      // The range check comes before the cast so that no value turns negative: 9223372036854775807
      // becomes I64, 9223372036854775808 stays U64.
      if (json.unsigned_value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return OwnedValue::i64_value(static_cast<int64_t>(json.unsigned_value));
      }
      return OwnedValue::u64_value(json.unsigned_value);
    case JsonKind::Signed: return OwnedValue::i64_value(json.signed_value);
    case JsonKind::Float: return OwnedValue::f64_value(json.float_value);
    case JsonKind::String: {
      // The emptiness test guards the index. A failed parse falls through, so "2024-01-02" stays a
      // String. A parsed date keeps the instant but not the spelling or offset it was written
      // with.
      if (!json.string.empty() && json.string[0] >= '0' && json.string[0] <= '9') {
        if (const auto date = parse_rfc3339(json.string)) return OwnedValue::date_value(*date);
      }
      return OwnedValue::string(json.string);
    }
    case JsonKind::Array: {
      std::vector<OwnedValue> items;
      items.reserve(json.items.size());
      for (const JsonValue& item : json.items) items.push_back(owned_value_from_json(item));
      return OwnedValue::array(std::move(items));
    }
    case JsonKind::Object: {
      // Keys ascending by bytes, one value per key: the last one written.
      std::vector<const JsonMember*> members;
      // Pointers are sorted because `json` is const; they stay valid since its member list does
      // not change here.
      members.reserve(json.members.size());
      for (const JsonMember& member : json.members) members.push_back(&member);
      // The sort has to be stable: equal keys must keep their written order for the loop below to
      // find the last one at the end of its run.
      std::stable_sort(members.begin(), members.end(),
                       [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
      std::vector<OwnedEntry> entries;
      entries.reserve(members.size());
      for (size_t i = 0; i < members.size(); ++i) {
        // Skips a member when the next one has the same key. Members b:1, a:2, b:3 sort to a:2,
        // b:1, b:3; b:1 is skipped, and a:2, b:3 remain. A skipped value is not converted at all.
        if (i + 1 < members.size() && members[i + 1]->key == members[i]->key) continue;
        entries.push_back(OwnedEntry{members[i]->key, owned_value_from_json(members[i]->value)});
      }
      return OwnedValue::object(std::move(entries));
    }
  }
  return OwnedValue::null();
}

}  // namespace trovex
