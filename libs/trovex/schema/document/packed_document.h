// PackedDocument: a stored document laid down in one node buffer plus a list of root entries
// (field, node type, address). Text, facet and byte values are later handed out as views into the
// node buffer. Built by one thread, then only read; views borrow from it and must not outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "trovex-common/result.h"
#include "trovex/schema/document/owned_value.h"
#include "trovex/schema/document/value_format.h"

namespace trovex {

// Where a value's node lies: its type and its address in the node buffer (for Bool the value).
struct NodeRef {
  PackedValueType node_type = PackedValueType::Null;
  uint32_t address = 0;
  friend bool operator==(const NodeRef&, const NodeRef&) = default;
};

struct PackedEntry {
  uint16_t field = 0;
  PackedValueType node_type = PackedValueType::Null;
  uint32_t address = 0;
};

class PackedDocument {
 public:
  std::vector<uint8_t> node_buffer;
  std::vector<PackedEntry> entries;
};

// An empty document: node buffer reserved for 1024 bytes, entries for 4.
PackedDocument packed_document_new();

// Lays down the value's nodes (children before their container's list) and answers its
// reference; the caller appends the root entry. Fails with IoError InvalidData "nesting deeper
// than 128 levels" for arrays and objects nested deeper than that, and with "document larger than
// 4 GiB when packed" when the node buffer would outgrow 32-bit addresses; the buffer may then hold
// part of the value.
[[nodiscard]] Result<NodeRef> packed_document_add_value(PackedDocument& document, const OwnedValue& value);

// One leaf node. REQUIRES: view.shape == Leaf. Fails only past 4 GiB, as above.
[[nodiscard]] Result<NodeRef> packed_document_write_leaf_value(PackedDocument& document, const ValueView& view);

// Appends the VInt of the length, then the bytes; answers the address of the VInt.
[[nodiscard]] Result<uint32_t> packed_document_write_bytes(PackedDocument& document, std::span<const uint8_t> bytes);

// The first root entry of the field, or none (a number above 65535 never matches).
std::optional<NodeRef> packed_document_first_value(const PackedDocument& document, uint32_t field);

// The node's view, borrowing from the document. REQUIRES: `ref` came from this document's
// packed_document_add_value (its nodes are trusted; a broken one is fatal).
ValueView packed_document_value_resolve(const PackedDocument& document, NodeRef ref);

}  // namespace trovex
