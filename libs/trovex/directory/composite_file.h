// CompositeFile: the per-field sections of a segment file (".term", ".idx", ".pos",
// ".fieldnorm"), found through the table at the end of the body (layout in composite_format.h).
// Opening decodes and validates the table only; sections are slices of the same bytes, handed out
// without copying. Immutable once open; copies are cheap and any thread may read them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "trovex-common/file_slice.h"
#include "trovex/directory/dir_result.h"

namespace trovex {

struct SectionKey {
  uint32_t field = 0;  // the schema's field number
  uint64_t idx = 0;    // the section's index within the field; readers ask for 0
  friend auto operator<=>(const SectionKey&, const SectionKey&) = default;
};

class CompositeFile {
 public:
  // Opens the body of a segment file (footer already removed). IoError UnexpectedEof "failed to
  // fill whole buffer" for a body under 4 bytes or an entry cut inside its field number;
  // InvalidData "Reach end of buffer while reading VInt" for a cut VInt, and InvalidData when the
  // table's length or an offset lies beyond the file.
  static IoResult<CompositeFile> open(const FileSlice& body);
  // A composite file without sections (every lookup finds none).
  static CompositeFile empty() { return CompositeFile(FileSlice::empty(), {}); }

  // The section of (field, idx), or none when the table has no such entry.
  std::optional<FileSlice> section(uint32_t field, uint64_t idx = 0) const;
  size_t num_sections() const { return sections_.size(); }
  // The sections' area, the body before the table.
  const FileSlice& data() const { return data_; }

 private:
  CompositeFile(FileSlice data, std::map<SectionKey, std::pair<uint64_t, uint64_t>> sections)
      : data_(std::move(data)), sections_(std::move(sections)) {}

  FileSlice data_;
  std::map<SectionKey, std::pair<uint64_t, uint64_t>> sections_;  // [start, end) within data_
};

inline IoResult<CompositeFile> composite_file_open(const FileSlice& body) { return CompositeFile::open(body); }
inline std::optional<FileSlice> composite_file_section(const CompositeFile& file, uint32_t field, uint64_t idx) {
  return file.section(field, idx);
}

}  // namespace trovex
