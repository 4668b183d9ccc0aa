// The reader of a stored document's values: a list of (u32 field id, type code, payload) read into
// a PackedDocument. Keeps no state outside a call, so any number of threads may read documents at
// once, each with its own cursor. Every failure ends the whole document with a DeserializeError.
#pragma once

#include <cstdint>

#include "trovex-common/basic_result.h"
#include "trovex-common/byte_reader.h"
#include "trovex-common/deserialize_error.h"
#include "trovex/schema/document/owned_value.h"
#include "trovex/schema/document/packed_document.h"

namespace trovex {

template <typename T>
using DeserializeResult = BasicResult<T, DeserializeError>;

// Reads `value_count` values from the cursor (just past the document's value count). Store
// version 1 keeps dates in microseconds, 2 in nanoseconds. Bytes after the last value are ignored.
DeserializeResult<PackedDocument> binary_document_deserialize(ByteReader& cursor, uint64_t value_count,
                                                              uint32_t store_version);

// One type code (and for code 7 its extension code).
DeserializeResult<ValueType> binary_read_value_type(ByteReader& cursor);

// The payload of a value whose type code was just read. Arrays and objects nest at most 128
// levels (deeper: CorruptedValue, InvalidData "nesting deeper than 128 levels").
DeserializeResult<OwnedValue> binary_read_value(ByteReader& cursor, ValueType type, uint32_t store_version);

}  // namespace trovex
