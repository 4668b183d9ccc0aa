// SegmentId: the 128-bit identity of a segment, and the names of a segment's component files.
// Text forms: the file-name form (32 lower-case hex digits), the UUID forms meta.json may hold
// (32 digits, hyphenated 8-4-4-4-12, braced, or "urn:uuid:" + hyphenated), the 8-character short
// form and the debug text "Seg(xxxxxxxx)". Plain values; any thread.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "trovex/directory/dir_result.h"

namespace trovex {

class SegmentId {
 public:
  explicit SegmentId(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Any accepted UUID form, hex digits of either case. Error: a message naming what failed.
  static DirResult<SegmentId, std::string> parse(std::string_view text);

  const std::array<uint8_t, 16>& bytes() const { return bytes_; }
  // The file-name form.
  std::string uuid_string() const;
  // "Seg(a37e07e7)".
  std::string debug() const;

  friend auto operator<=>(const SegmentId&, const SegmentId&) = default;

 private:
  std::array<uint8_t, 16> bytes_;
};

// The first 8 characters of the file-name form.
std::string segment_id_short(const SegmentId& id);

// The component files of a segment, numbered in this order.
enum class SegmentFileKind : uint8_t {
  Postings = 0,   // ".idx"
  Positions,      // ".pos"
  FastFields,     // ".fast"
  FieldNorms,     // ".fieldnorm"
  Terms,          // ".term"
  Store,          // ".store"
  TempStore,      // ".store.temp", a writer's file
  Delete,         // ".{delete opstamp}.del"
};

// The file name of `kind` for the segment; `delete_opstamp` only names the deletion file.
std::string segment_file_name(const SegmentId& id, SegmentFileKind kind, uint64_t delete_opstamp);

}  // namespace trovex
