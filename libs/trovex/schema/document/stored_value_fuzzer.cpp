// Reads arbitrary bytes as a stored document (first byte: store version and value count) and walks
// every value of the packed result. Any abort or sanitizer report is a failure: damaged values
// must come back as a DeserializeError, and huge declared lengths and counts must not allocate.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "trovex/schema/document/stored_value_reader.h"

namespace {

using namespace trovex;

void walk(const ValueView& view) {
  if (view.shape == ViewShape::Array) {
    for (const ValueView& item : view.elements()) walk(item);
  } else if (view.shape == ViewShape::Object) {
    for (const EntryView& entry : view.object_entries()) walk(entry.value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t version = (data[0] & 1) + 1;
  const uint64_t value_count = data[0] >> 1;
  ByteReader cursor(std::span<const uint8_t>(data + 1, size - 1));
  auto document = binary_document_deserialize(cursor, value_count, version);
  if (!document.ok()) return 0;
  for (const PackedEntry& entry : document->entries) {
    walk(packed_document_value_resolve(*document, NodeRef{entry.node_type, entry.address}));
  }
  return 0;
}
