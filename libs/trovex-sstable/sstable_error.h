// The I/O errors a sorted-string table answers for damaged bytes, with their fixed texts. Callers
// one level up (the columnar reader, the segment's fast fields) pass them on as the engine's
// IoError. Pure; any thread.
#pragma once

#include <string>

#include "trovex-common/engine_error.h"

namespace trovex::sstable {

inline constexpr const char* kBlockLenText = "failed to read block_len";
inline constexpr const char* kBlockContentText = "failed to read block content";
inline constexpr const char* kCorruptionText = "SSTable corruption";
inline constexpr const char* kSplitMidText = "mid > len";
inline constexpr const char* kSliceEndText = "assertion failed: end <= orig_range.end";
inline constexpr const char* kSliceStartText = "assertion failed: start <= orig_range.end";
inline constexpr const char* kSliceOrderText = "assertion failed: end >= start";
inline constexpr const char* kResidualWidthText = "assertion failed: num_bits <= 56";
inline constexpr const char* kZstdContextText = "zstd returned null pointer when creating new context";

// Damaged blocks whose check the format leaves to the reader.
inline constexpr const char* kKeepTooLongText = "SSTable block corruption: key keeps more bytes than the previous key";
inline constexpr const char* kSuffixPastBlockText = "SSTable block corruption: key suffix runs past the block";
inline constexpr const char* kMissingValueText = "SSTable block corruption: fewer values than keys";
inline constexpr const char* kValueCountText = "SSTable block corruption: value count exceeds the block";
inline constexpr const char* kLocationOutsideDataText = "SSTable corruption: block location outside the data area";
inline constexpr const char* kGroupMetaText = "SSTable corruption: no block group holds the ordinal";
inline constexpr const char* kResidualsCutText = "SSTable corruption: block residuals cut short";

inline EngineError invalid_data(std::string text) { return EngineError::io(IoErrorKind::InvalidData, std::move(text)); }

}  // namespace trovex::sstable
