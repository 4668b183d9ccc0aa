// The I/O errors opening a column answers for damaged bytes. The fixed texts are the format's own;
// the "Corrupted column ..." texts name damage the format leaves to the reader, refused when the
// column opens so that no later read leaves its bytes. Pure; any thread.
#pragma once

#include <string>

#include "trovex-common/engine_error.h"

namespace trovex::columnar {

inline constexpr const char* kInvalidDataText = "Invalid data";
inline constexpr const char* kMidPastLenText = "mid > len";
inline constexpr const char* kEmptyIndexText = "Failed to deserialize column index. Empty buffer.";
inline constexpr const char* kCodecTypeText = "Failed to read codec type";
inline constexpr const char* kGcdZeroText = "GCD of 0 is forbidden";

inline constexpr const char* kPackedTooShortText = "Corrupted column values: packed data ends before its rows";
inline constexpr const char* kBlockwiseTooShortText =
    "Corrupted column values: blockwise body shorter than its metas length";
inline constexpr const char* kBlockMetasOrderText =
    "Corrupted column index: block metas out of order or past the documents";
inline constexpr const char* kBlockDataText = "Corrupted column index: block data runs past its end";
inline constexpr const char* kDenseRanksText = "Corrupted column index: dense block ranks disagree with its bits";
inline constexpr const char* kSparseOrderText = "Corrupted column index: sparse block not ascending";
inline constexpr const char* kDocPastEndText = "Corrupted column index: document past the index's document count";
inline constexpr const char* kRowCountText = "Corrupted column: index and values disagree on the row count";
inline constexpr const char* kCompactRangesText = "Corrupted column values: compact-space ranges overlap or overflow";
inline constexpr const char* kCompactBoundsText = "Corrupted column values: min or max value outside the ranges";
inline constexpr const char* kCompactCodeText = "Corrupted column values: a code belongs to no range";

inline EngineError column_invalid(std::string text) { return EngineError::io(IoErrorKind::InvalidData, std::move(text)); }

}  // namespace trovex::columnar
