/*
 * Reads length-prefixed byte strings and texts from a cursor, and writes an owned value as a code
 * byte followed by its payload. The owning text reader copies what the view reader has checked.
 * The value writer recurses into arrays directly and into objects through the object serializer,
 * which calls back into it for each entry's value. Output is appended in place, so an error inside
 * a nested value leaves the bytes written before it in the caller's vector.
 */
#include "trovex/schema/document/value_helpers.h"

#include "trovex-common/utf8.h"
#include "trovex-common/vint.h"
#include "trovex/schema/document/value_format.h"
#include "trovex/schema/term.h"

namespace trovex {
namespace {

// Shifting out the low byte first fixes the byte order whatever the host's: 0x0102 is appended as
// 02 01 and then six zero bytes.
void append_u64_le(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

EngineError count_mismatch(uint64_t expected, uint64_t got) {
  return EngineError::io(IoErrorKind::Other, std::string(kUnexpectedEntryCountText) + std::to_string(expected) +
                                                 " entries, got " + std::to_string(got) + " entries");
}

}  // namespace

Result<std::vector<uint8_t>> read_vint_prefixed_bytes(ByteReader& cursor) {
  TROVEX_ASSIGN_OR_RETURN(const uint64_t length, cursor.read_vint_u64());
  const uint64_t available = length < cursor.remaining() ? length : cursor.remaining();
  TROVEX_ASSIGN_OR_RETURN(const std::span<const uint8_t> bytes, cursor.read_bytes(available));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

Result<std::string_view> read_vint_prefixed_text_view(ByteReader& cursor) {
  TROVEX_ASSIGN_OR_RETURN(const uint64_t length, cursor.read_vint_u64());
  const uint64_t available = length < cursor.remaining() ? length : cursor.remaining();
  TROVEX_ASSIGN_OR_RETURN(const std::span<const uint8_t> bytes, cursor.read_bytes(available));
  // The view borrows the cursor's input, so it is usable only while that buffer lives.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The check sees the shortened bytes, so a text cut inside a multi-byte character fails here
  // although the short length alone is accepted.
  if (!is_valid_utf8(text)) return EngineError::io(IoErrorKind::InvalidData, kInvalidUtf8StreamText);
  return text;
}

Result<std::string> read_vint_prefixed_text(ByteReader& cursor) {
  TROVEX_ASSIGN_OR_RETURN(const std::string_view text, read_vint_prefixed_text_view(cursor));
  return std::string(text);
}

void binary_write_bytes(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  vint_append_u64(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The caller must pass valid UTF-8: nothing is checked here, and the text readers above refuse
// anything else.
void binary_write_str(std::string_view text, std::vector<uint8_t>& out) {
  binary_write_bytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), out);
}

Status binary_write_value(const OwnedValue& value, std::vector<uint8_t>& out) {
  switch (value.kind) {
    case OwnedValueKind::Null: out.push_back(kValueCodeNull); break;
    case OwnedValueKind::String:
      out.push_back(kValueCodeString);
      binary_write_str(value.text, out);
      break;
    case OwnedValueKind::U64:
      out.push_back(kValueCodeU64);
      append_u64_le(out, value.u64);
      break;
    case OwnedValueKind::I64:
      out.push_back(kValueCodeI64);
      // The cast keeps the two's complement bits, so -1 is written as eight FF bytes.
      append_u64_le(out, static_cast<uint64_t>(value.i64));
      break;
    case OwnedValueKind::F64:
      out.push_back(kValueCodeF64);
      append_u64_le(out, f64_to_u64(value.f64));
      break;
    case OwnedValueKind::DateTime:
      out.push_back(kValueCodeDateTime);
      append_u64_le(out, static_cast<uint64_t>(value.date.timestamp_nanos));
      break;
    case OwnedValueKind::Facet:
      out.push_back(kValueCodeFacet);
      binary_write_str(value.facet.encoded, out);
      break;
    case OwnedValueKind::Bytes:
      out.push_back(kValueCodeBytes);
      binary_write_bytes(value.bytes, out);
      break;
    case OwnedValueKind::IpAddr:
      out.push_back(kValueCodeIpAddr);
      // No length goes before the address, so a reader must know its size from the type code.
      out.insert(out.end(), value.ip.begin(), value.ip.end());
      break;
    case OwnedValueKind::Bool:
      out.push_back(kValueCodeBool);
      out.push_back(value.boolean ? 1 : 0);
      break;
    case OwnedValueKind::PreTokStr: {
      // Nothing of the value is appended when its text cannot be written.
      std::vector<uint8_t> framed;
      TROVEX_RETURN_IF_ERROR(binary_write_pre_tokenized_string(value.pre_tok, framed));
      out.push_back(kValueCodeExtended);
      out.push_back(kExtendedCodePreTokStr);
      out.insert(out.end(), framed.begin(), framed.end());
      break;
    }
    case OwnedValueKind::Array: {
      out.push_back(kValueCodeArray);
      // This counts items, while an object counts keys and values apart: two items give a VInt 2,
      // two entries a VInt 4.
      vint_append_u64(out, value.items.size());
      for (const OwnedValue& item : value.items) TROVEX_RETURN_IF_ERROR(binary_write_value(item, out));
      break;
    }
    case OwnedValueKind::Object: {
      out.push_back(kValueCodeObject);
      BinaryObjectSerializer object = binary_object_serializer_begin(value.entries.size(), out);
      for (const OwnedEntry& entry : value.entries) {
        TROVEX_RETURN_IF_ERROR(object.write_key(entry.key));
        TROVEX_RETURN_IF_ERROR(object.write_value(entry.value));
      }
      // The loop writes one key and one value per announced entry, so the count holds here; the
      // check matters to callers that drive the serializer themselves.
      return object.end();
    }
  }
  return ok_status();
}

// The object's type code is not appended here; the caller pushes it first, as the Object case
// does. The serializer keeps a reference to out, so the vector must outlive it.
BinaryObjectSerializer binary_object_serializer_begin(uint64_t entry_count, std::vector<uint8_t>& out) {
  vint_append_u64(out, 2 * entry_count);
  return BinaryObjectSerializer(out, entry_count);
}

// A key is framed as a full string value with its own code, so one entry reads back as two values
// in a row.
Status BinaryObjectSerializer::write_key(std::string_view key) {
  out_.push_back(kValueCodeString);
  binary_write_str(key, out_);
  ++items_written_;
  return ok_status();
}

Status BinaryObjectSerializer::write_value(const OwnedValue& value) {
  TROVEX_RETURN_IF_ERROR(binary_write_value(value, out_));
  // Moves only once the value is written whole, so a failed value is not counted even if some of
  // its bytes were appended.
  ++items_written_;
  return ok_status();
}

Status BinaryObjectSerializer::end() const {
  // Only the total is compared; alternating keys and values is up to the caller. Halving rounds
  // down: 2 entries announced and 3 items written gives 3 != 4, reported as expected 2, got 1.
  if (items_written_ != 2 * entry_count_) return count_mismatch(entry_count_, items_written_ / 2);
  return ok_status();
}

}  // namespace trovex
