// The byte-level pieces of the stored value format: VInt-prefixed byte strings and texts, and the
// writer of one value in the binary value format (with the object writer that checks its count).
// The decoder reads through these; the writers serve tests and in-memory tools. Pure functions
// over caller-owned buffers; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trovex-common/byte_reader.h"
#include "trovex-common/result.h"
#include "trovex/schema/document/owned_value.h"

namespace trovex {

// A VInt of up to 64 bits; "Reach end of buffer while reading VInt" (InvalidData) when cut.
inline Result<uint64_t> vint_read_u64_io(ByteReader& cursor) { return cursor.read_vint_u64(); }

// A VInt length L, then L bytes; when fewer remain, the bytes that remain (no error), so a damaged
// length never reserves more than the input holds. Nested values read through the same function.
Result<std::vector<uint8_t>> read_vint_prefixed_bytes(ByteReader& cursor);
// The same, checked as UTF-8: InvalidData "stream did not contain valid UTF-8".
Result<std::string> read_vint_prefixed_text(ByteReader& cursor);
// The same text as a view of the cursor's bytes, with the same errors.
Result<std::string_view> read_vint_prefixed_text_view(ByteReader& cursor);

// Append the VInt of the length, then the bytes; both write the same bytes for the same input.
void binary_write_str(std::string_view text, std::vector<uint8_t>& out);
void binary_write_bytes(std::span<const uint8_t> bytes, std::vector<uint8_t>& out);

// Appends the value in the binary value format (code, payload; objects as code 13, never 8).
// Fails only when a pre-tokenized text cannot be written; the object writer below checks its count
// (Other "Unexpected number of entries written to serializer, expected {} entries, got {} entries").
[[nodiscard]] Status binary_write_value(const OwnedValue& value, std::vector<uint8_t>& out);

// Writes an object of `entry_count` entries, key and value in turn, after the VInt 2 x count that
// begin() appends. Call order: begin, then write_key/write_value pairs, then end.
class BinaryObjectSerializer {
 public:
  [[nodiscard]] Status write_key(std::string_view key);
  [[nodiscard]] Status write_value(const OwnedValue& value);
  // Other "Unexpected number of entries ..." when the entries written differ from the count.
  [[nodiscard]] Status end() const;

 private:
  friend BinaryObjectSerializer binary_object_serializer_begin(uint64_t entry_count, std::vector<uint8_t>& out);
  BinaryObjectSerializer(std::vector<uint8_t>& out, uint64_t entry_count) : out_(out), entry_count_(entry_count) {}

  std::vector<uint8_t>& out_;
  uint64_t entry_count_;
  uint64_t items_written_ = 0;  // keys and values counted apart
};

BinaryObjectSerializer binary_object_serializer_begin(uint64_t entry_count, std::vector<uint8_t>& out);

}  // namespace trovex
