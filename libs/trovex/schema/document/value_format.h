// The byte forms of stored document values: the type codes of a stored value (doc store blocks),
// the node types of the in-memory packed document, the nesting bound and the fixed texts of
// their failures. Shared by the decoder, the writers and the test fixture writers.
#pragma once

#include <cstdint>

namespace trovex {

// Type codes of a stored value: one byte before the payload.
inline constexpr uint8_t kValueCodeString = 0;
inline constexpr uint8_t kValueCodeU64 = 1;
inline constexpr uint8_t kValueCodeI64 = 2;
inline constexpr uint8_t kValueCodeFacet = 3;
inline constexpr uint8_t kValueCodeBytes = 4;
inline constexpr uint8_t kValueCodeDateTime = 5;
inline constexpr uint8_t kValueCodeF64 = 6;
inline constexpr uint8_t kValueCodeExtended = 7;  // followed by an extension code
inline constexpr uint8_t kValueCodeJsonObject = 8;
inline constexpr uint8_t kValueCodeBool = 9;
inline constexpr uint8_t kValueCodeIpAddr = 10;
inline constexpr uint8_t kValueCodeNull = 11;
inline constexpr uint8_t kValueCodeArray = 12;
inline constexpr uint8_t kValueCodeObject = 13;
inline constexpr uint8_t kExtendedCodePreTokStr = 0;

// Node types of a packed document (arrays are 12 and objects 11 here, unlike the codes above).
enum class PackedValueType : uint8_t {
  Null = 0,
  String = 1,
  U64 = 2,
  I64 = 3,
  F64 = 4,
  DateTime = 5,
  Facet = 6,
  Bytes = 7,
  IpAddr = 8,
  Bool = 9,
  PreTokStr = 10,
  Object = 11,
  Array = 12,
};

// Field ids of a stored document are u16 in the packed document.
inline constexpr uint32_t kMaxStoredFieldId = 65535;
// Coded arrays and objects nest at most this deep, as a JSON object's text does; the bound keeps
// the recursive reader's stack small on damaged data.
inline constexpr int kMaxValueNesting = 128;
// Node addresses and lengths are 32-bit.
inline constexpr uint64_t kMaxNodeBufferBytes = uint64_t{1} << 32;

inline constexpr const char* kNestingTooDeepText = "nesting deeper than 128 levels";
inline constexpr const char* kNodeBufferTooLargeText = "document larger than 4 GiB when packed";
inline constexpr const char* kNoFieldTypeText = "No field type is associated with code ";
inline constexpr const char* kNoExtendedFieldTypeText = "No extended field type is associated with code ";
inline constexpr const char* kInvalidBoolText = "invalid bool value on deserialization, data corrupted";
inline constexpr const char* kFieldIdTooLargeText = "support only up to u16::MAX field ids";
inline constexpr const char* kObjectKeyWithoutValueText =
    "Deserializer should not be empty as it is not marked as complete, this is a bug";
inline constexpr const char* kUnexpectedEntryCountText = "Unexpected number of entries written to serializer, expected ";

}  // namespace trovex
