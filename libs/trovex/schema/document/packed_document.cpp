/*
 * Packs value trees into one byte buffer and reads them back as views. Writing goes depth first:
 * add_value stores the children, collects their references in a local list, then stores that list
 * as the container's own node. Reading starts from a NodeRef; packed_document_value_resolve
 * decodes one node, and ValueView's accessors resolve a container's children when asked. Writers
 * report lack of room as an error, while readers treat a malformed node as fatal. The two sides
 * must change together, since the layout is defined only by how they match.
 */
#include "trovex/schema/document/packed_document.h"

#include <bit>
#include <cstring>

#include "trovex-common/byte_reader.h"
#include "trovex-common/fatal.h"
#include "trovex-common/vint.h"

namespace trovex {
namespace {

EngineError too_large() { return EngineError::io(IoErrorKind::InvalidData, kNodeBufferTooLargeText); }

// The address the next append gets, when `extra` more bytes still keep every address 32-bit.
Result<uint32_t> room_for(const PackedDocument& document, uint64_t extra) {
  const uint64_t size = document.node_buffer.size();
  // Tested in 64 bits before the cast below, so the narrowed address keeps its value.
  if (size + extra > kMaxNodeBufferBytes) return too_large();
  return static_cast<uint32_t>(size);
}

// Writes eight bytes, lowest first, whatever the machine's byte order: 258 becomes 02 01 and six
// zero bytes. Room for all eight is checked up front, so a failure appends nothing. u64_at is the
// reader.
Result<NodeRef> append_u64(PackedDocument& document, PackedValueType type, uint64_t value) {
  TROVEX_ASSIGN_OR_RETURN(const uint32_t address, room_for(document, 8));
  for (int i = 0; i < 8; ++i) document.node_buffer.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return NodeRef{type, address};
}

// The layout take_ref reads back: one type byte, then the address as a VInt. Null and Bool
// references fit too, though their address field points at no node.
void append_ref(std::vector<uint8_t>& list, NodeRef ref) {
  list.push_back(static_cast<uint8_t>(ref.node_type));
  vint_append_u64(list, ref.address);
}

// Packing the array [5] into an empty document puts the number in bytes 0 to 7 and the reference
// list at address 8, so the result is an Array reference to 8. An empty container still gets a
// node, holding a list of length zero.
Result<NodeRef> add_value(PackedDocument& document, const OwnedValue& value, int depth) {
  if (value.kind != OwnedValueKind::Array && value.kind != OwnedValueKind::Object) {
    return packed_document_write_leaf_value(document, owned_value_as_value(value));
  }
  // Leaves have returned already, so only containers count. The outermost is at depth 0, so a
  // limit of 128 allows depths 0 to 127. The check also bounds this function's recursion.
  if (depth >= kMaxValueNesting) return EngineError::io(IoErrorKind::InvalidData, kNestingTooDeepText);
  // Kept outside the document because the children append to the node buffer while the list is
  // still growing; the finished list must be one unbroken run.
  std::vector<uint8_t> list;
  if (value.kind == OwnedValueKind::Array) {
    for (const OwnedValue& item : value.items) {
      TROVEX_ASSIGN_OR_RETURN(const NodeRef ref, add_value(document, item, depth + 1));
      append_ref(list, ref);
    }
    TROVEX_ASSIGN_OR_RETURN(const uint32_t address, packed_document_write_bytes(document, list));
    return NodeRef{PackedValueType::Array, address};
  }
  for (const OwnedEntry& entry : value.entries) {
    const auto key_bytes = std::span(reinterpret_cast<const uint8_t*>(entry.key.data()), entry.key.size());
    // Addresses are offsets, not pointers, so this one stays good when packing the value makes the
    // buffer reallocate.
    TROVEX_ASSIGN_OR_RETURN(const uint32_t key_address, packed_document_write_bytes(document, key_bytes));
    TROVEX_ASSIGN_OR_RETURN(const NodeRef ref, add_value(document, entry.value, depth + 1));
    // Key before value, without a separator or count: object_entries relies on this pairing. Keys
    // are packed again for each entry, not shared.
    append_ref(list, NodeRef{PackedValueType::String, key_address});
    append_ref(list, ref);
  }
  TROVEX_ASSIGN_OR_RETURN(const uint32_t address, packed_document_write_bytes(document, list));
  return NodeRef{PackedValueType::Object, address};
}

// The length-prefixed bytes at `address`. Nodes are our own, so a broken one is fatal.
std::span<const uint8_t> prefixed_at(const PackedDocument& document, uint32_t address) {
  const std::span<const uint8_t> buffer(document.node_buffer);
  // Must come before subspan, whose offset may not exceed the size.
  if (address >= buffer.size()) fatal("packed document node address out of range");
  const auto [length, used] = vint_read_u32_no_advance(buffer.subspan(address));
  // Compares with the bytes left after the prefix instead of adding `length` to the address, which
  // could wrap in 32 bits.
  if (length > buffer.size() - address - used) fatal("packed document node runs past the buffer");
  return buffer.subspan(address + used, length);
}

uint64_t u64_at(const PackedDocument& document, uint32_t address) {
  // Widened to 64 bits so that an address near the 32-bit limit cannot wrap and pass the check.
  if (uint64_t{address} + 8 > document.node_buffer.size()) fatal("packed document node runs past the buffer");
  uint64_t value = 0;
  // Goes from the highest byte down, shifting earlier ones up, which undoes the lowest-first order
  // of append_u64.
  for (int i = 7; i >= 0; --i) value = (value << 8) | document.node_buffer[address + i];
  return value;
}

std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads one (node type, VInt address) reference from the front of a node list.
NodeRef take_ref(std::span<const uint8_t>& list) {
  // Reached when an object's list ends after a key, since the callers test for an empty list only
  // before each element or pair.
  if (list.empty()) fatal("packed document node list cut short");
  const auto type = static_cast<PackedValueType>(list[0]);
  // `list` is the caller's span: moving it past the type byte and the VInt is what makes the
  // callers' loops advance and end.
  list = list.subspan(1);
  const uint32_t address = vint_read_u32(list);
  return NodeRef{type, address};
}

}  // namespace

PackedDocument packed_document_new() {
  PackedDocument document;
  document.node_buffer.reserve(1024);
  document.entries.reserve(4);
  return document;
}

// The address is that of the prefix, so a reader learns the length from the address alone, and
// empty input still makes a node. `bytes` must not point into this document's own node buffer, as
// vector::insert does not allow a range from the vector itself.
Result<uint32_t> packed_document_write_bytes(PackedDocument& document, std::span<const uint8_t> bytes) {
  std::array<uint8_t, kVIntMaxBytesU64> prefix{};
  // Lengths are 32-bit; the room check below keeps every real length within that.
  const size_t prefix_len = vint_serialize_u64(static_cast<uint32_t>(bytes.size()), prefix);
  // Prefix and content are checked together before either is appended, so a failure leaves no
  // half-written node.
  TROVEX_ASSIGN_OR_RETURN(const uint32_t address, room_for(document, uint64_t{prefix_len} + bytes.size()));
  document.node_buffer.insert(document.node_buffer.end(), prefix.begin(), prefix.begin() + prefix_len);
  document.node_buffer.insert(document.node_buffer.end(), bytes.begin(), bytes.end());
  return address;
}

// Switches on `leaf` without looking at `shape`; a container's view would be written as Null,
// which is why add_value keeps containers away from here.
Result<NodeRef> packed_document_write_leaf_value(PackedDocument& document, const ValueView& view) {
  const auto text_bytes = std::span(reinterpret_cast<const uint8_t*>(view.text.data()), view.text.size());
  switch (view.leaf) {
    case LeafKind::Null: return NodeRef{PackedValueType::Null, 0};
    // The value travels in the address field and takes no buffer space.
    case LeafKind::Bool: return NodeRef{PackedValueType::Bool, view.boolean ? 1u : 0u};
    case LeafKind::String: {
      TROVEX_ASSIGN_OR_RETURN(const uint32_t address, packed_document_write_bytes(document, text_bytes));
      return NodeRef{PackedValueType::String, address};
    }
    case LeafKind::Facet: {
      TROVEX_ASSIGN_OR_RETURN(const uint32_t address, packed_document_write_bytes(document, text_bytes));
      return NodeRef{PackedValueType::Facet, address};
    }
    case LeafKind::Bytes: {
      TROVEX_ASSIGN_OR_RETURN(const uint32_t address, packed_document_write_bytes(document, view.bytes));
      return NodeRef{PackedValueType::Bytes, address};
    }
    case LeafKind::U64: return append_u64(document, PackedValueType::U64, view.u64);
    case LeafKind::I64: return append_u64(document, PackedValueType::I64, static_cast<uint64_t>(view.i64));
    case LeafKind::F64: return append_u64(document, PackedValueType::F64, std::bit_cast<uint64_t>(view.f64));
    case LeafKind::DateTime:
      return append_u64(document, PackedValueType::DateTime, static_cast<uint64_t>(view.date.timestamp_nanos));
    // Sixteen raw bytes without a length prefix, because the size is fixed.
    case LeafKind::IpAddr: {
      TROVEX_ASSIGN_OR_RETURN(const uint32_t address, room_for(document, 16));
      document.node_buffer.insert(document.node_buffer.end(), view.ip.begin(), view.ip.end());
      return NodeRef{PackedValueType::IpAddr, address};
    }
    case LeafKind::PreTokStr: {
      // Serialized to a temporary first so that the size is known for the room check. No length
      // prefix is added; the reader hands the parser everything from the address on.
      std::vector<uint8_t> framed;
      TROVEX_RETURN_IF_ERROR(binary_write_pre_tokenized_string(view.pre_tok, framed));
      TROVEX_ASSIGN_OR_RETURN(const uint32_t address, room_for(document, framed.size()));
      document.node_buffer.insert(document.node_buffer.end(), framed.begin(), framed.end());
      return NodeRef{PackedValueType::PreTokStr, address};
    }
  }
  fatal("unknown leaf kind");
}

// Starts at depth 0, so the outermost container counts as the first level.
Result<NodeRef> packed_document_add_value(PackedDocument& document, const OwnedValue& value) {
  return add_value(document, value, 0);
}

std::optional<NodeRef> packed_document_first_value(const PackedDocument& document, uint32_t field) {
  for (const PackedEntry& entry : document.entries) {
    // The 16-bit entry field is widened for the comparison; narrowing `field` instead would let
    // 65536 match field 0.
    if (entry.field == field) return NodeRef{entry.node_type, entry.address};
  }
  return std::nullopt;
}

// Text, bytes and node lists in the view point into the node buffer. Appending to the document
// afterwards can reallocate it and leave them dangling, so finish writing before resolving.
ValueView packed_document_value_resolve(const PackedDocument& document, NodeRef ref) {
  ValueView view;
  switch (ref.node_type) {
    // A default view is already a Null leaf.
    case PackedValueType::Null: break;
    case PackedValueType::String:
      view.leaf = LeafKind::String;
      view.text = as_text(prefixed_at(document, ref.address));
      break;
    case PackedValueType::Facet:
      view.leaf = LeafKind::Facet;
      view.text = as_text(prefixed_at(document, ref.address));
      break;
    case PackedValueType::Bytes:
      view.leaf = LeafKind::Bytes;
      view.bytes = prefixed_at(document, ref.address);
      break;
    case PackedValueType::U64:
      view.leaf = LeafKind::U64;
      view.u64 = u64_at(document, ref.address);
      break;
    case PackedValueType::I64:
      view.leaf = LeafKind::I64;
      view.i64 = static_cast<int64_t>(u64_at(document, ref.address));
      break;
    case PackedValueType::F64:
      view.leaf = LeafKind::F64;
      view.f64 = std::bit_cast<double>(u64_at(document, ref.address));
      break;
    case PackedValueType::DateTime:
      view.leaf = LeafKind::DateTime;
      view.date = DateTime{static_cast<int64_t>(u64_at(document, ref.address))};
      break;
    case PackedValueType::IpAddr:
      if (uint64_t{ref.address} + 16 > document.node_buffer.size()) fatal("packed document node runs past the buffer");
      view.leaf = LeafKind::IpAddr;
      std::memcpy(view.ip.data(), document.node_buffer.data() + ref.address, 16);
      break;
    case PackedValueType::Bool:
      view.leaf = LeafKind::Bool;
      view.boolean = ref.address != 0;
      break;
    case PackedValueType::PreTokStr: {
      if (ref.address > document.node_buffer.size()) fatal("packed document node address out of range");
      ByteReader reader(std::span<const uint8_t>(document.node_buffer).subspan(ref.address));
      auto parsed = binary_read_pre_tokenized_string(reader);
      if (!parsed.ok()) fatal("packed document holds a broken pre-tokenized string");
      view.leaf = LeafKind::PreTokStr;
      view.pre_tok = std::move(parsed).value();
      break;
    }
    case PackedValueType::Object:
      view.shape = ViewShape::Object;
      // The document is kept beside the list because the list holds only addresses, which the
      // accessors need it to resolve.
      view.document = &document;
      view.node_list = prefixed_at(document, ref.address);
      break;
    case PackedValueType::Array:
      view.shape = ViewShape::Array;
      view.document = &document;
      view.node_list = prefixed_at(document, ref.address);
      break;
    default: fatal("unknown packed node type");
  }
  return view;
}

// Goes down one level per call: a nested container comes back as a view with its own elements() or
// object_entries(). Each call builds a new vector.
std::vector<ValueView> ValueView::elements() const {
  std::vector<ValueView> out;
  if (owned != nullptr) {
    out.reserve(owned->items.size());
    for (const OwnedValue& item : owned->items) out.push_back(owned_value_as_value(item));
    return out;
  }
  // A copy of the span is consumed, so the view itself is unchanged and can be read again.
  std::span<const uint8_t> list = node_list;
  while (!list.empty()) out.push_back(packed_document_value_resolve(*document, take_ref(list)));
  return out;
}

std::vector<EntryView> ValueView::object_entries() const {
  std::vector<EntryView> out;
  if (owned != nullptr) {
    out.reserve(owned->entries.size());
    for (const OwnedEntry& entry : owned->entries) out.push_back(EntryView{entry.key, owned_value_as_value(entry.value)});
    return out;
  }
  std::span<const uint8_t> list = node_list;
  while (!list.empty()) {
    // Two separate statements fix the order: the first call moves `list` on to the value's
    // reference.
    const NodeRef key = take_ref(list);
    const NodeRef value = take_ref(list);
    // The key is a view into the node buffer, not a copy.
    out.push_back(EntryView{packed_document_value_resolve(*document, key).text,
                            packed_document_value_resolve(*document, value)});
  }
  return out;
}

}  // namespace trovex
