// The ".store" body's fixed numbers and texts, shared by the reader and the test fixture writer.
// Layout: compressed blocks, then the skip index, then a 28-byte footer (version u32, skip-index
// offset u64, compressor u8, 15 reserved bytes). A decompressed block holds the documents back to
// back, then one u32 start offset per document, then the document count u32.
#pragma once

#include <cstdint>

namespace trovex {

inline constexpr uint64_t kDocStoreFooterBytes = 28;
inline constexpr uint64_t kDocStoreFooterReservedBytes = 15;
inline constexpr uint32_t kDocStoreVersionMicroDates = 1;  // dates stored in microseconds
inline constexpr uint32_t kDocStoreVersion = 2;            // dates stored in nanoseconds
inline constexpr uint8_t kCompressorNone = 0;
inline constexpr uint8_t kCompressorLz4 = 1;
// An LZ4 block starts with its decompressed size, u32 little-endian.
inline constexpr uint64_t kLz4SizePrefixBytes = 4;
// LZ4 expands at most 255 output bytes per input byte, plus a short tail; a declared size above
// this bound cannot come from a well-formed block of the given input length.
inline constexpr uint64_t lz4_max_output_bytes(uint64_t input_bytes) { return 255 * input_bytes + 16; }

inline constexpr uint64_t kDefaultDocStoreCacheBlocks = 100;

inline constexpr const char* kStoreTooShortText =
    "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len={}).";
inline constexpr const char* kInvalidStoreVersionText = "Invalid doc store version ";
inline constexpr const char* kUnknownCompressorText = "unknown compressor id ";
inline constexpr const char* kLookupFailedText = "Failed to lookup Doc #{}.";
inline constexpr const char* kBlockNotDecompressedText =
    "doc store block not completely decompressed, data corruption";
inline constexpr const char* kWrongBlockText = "Attempted to read doc from wrong block";

}  // namespace trovex
