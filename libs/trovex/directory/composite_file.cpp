/*
 * Reads a composite body from its end: the fixed-size length gives the table's start, and the
 * table gives each section's start as a distance from the one before. Ends are not stored, so they
 * are derived in a second pass once all starts are known. Lookups then only slice the area before
 * the table.
 */
#include "trovex/directory/composite_file.h"

#include <string>
#include <vector>

#include "trovex-common/byte_reader.h"
#include "trovex/directory/composite_format.h"
#include "trovex/directory/decode_helpers.h"

namespace trovex {
namespace {

struct Entry {
  uint64_t offset;
  SectionKey key;
};

}  // namespace

IoResult<CompositeFile> CompositeFile::open(const FileSlice& body) {
  const uint64_t n = body.len();
  // Must come first: the lengths are unsigned, so n minus the length field would wrap on a shorter
  // body.
  if (n < kCompositeTableLenBytes) return IoError::custom(IoErrorKind::UnexpectedEof, kUnexpectedEofText);
  Result<OwnedBytes> tail = body.read_range(n - kCompositeTableLenBytes, n);
  if (!tail.ok()) return io_error_of(tail.error());
  Result<uint32_t> table_len = ByteReader(std::move(tail).value()).read_u32_le();
  if (!table_len.ok()) return io_error_of(table_len.error());
  // Keeps the subtraction for table_start from wrapping.
  if (*table_len > n - kCompositeTableLenBytes) {
    return IoError::custom(IoErrorKind::InvalidData,
                           "Composite file corrupted: its table of " + std::to_string(*table_len) +
                               " bytes does not fit in a body of " + std::to_string(n) + " bytes");
  }
  const uint64_t table_start = n - kCompositeTableLenBytes - *table_len;
  Result<OwnedBytes> table = body.read_range(table_start, n - kCompositeTableLenBytes);
  if (!table.ok()) return io_error_of(table.error());

  ByteReader reader(std::move(table).value());
  Result<uint64_t> count = reader.read_vint_u64();
  if (!count.ok()) return io_error_of(count.error());
  // No container is sized from the count: every entry takes at least kCompositeMinEntryBytes, so
  // the loop ends at the table's end whatever the count says.
  std::vector<Entry> entries;
  uint64_t offset = 0;
  for (uint64_t i = 0; i < *count; ++i) {
    Result<uint64_t> delta = reader.read_vint_u64();
    if (!delta.ok()) return io_error_of(delta.error());
    Result<uint32_t> field = reader.read_u32_le();
    if (!field.ok()) return io_error_of(field.error());
    Result<uint64_t> idx = reader.read_vint_u64();
    if (!idx.ok()) return io_error_of(idx.error());
    // offset never exceeds table_start, so this subtraction cannot wrap, whereas adding a huge
    // delta first could overflow and pass as a small offset. A delta that lands exactly on
    // table_start is allowed and gives an empty last section.
    if (*delta > table_start - offset) {
      return IoError::custom(IoErrorKind::InvalidData,
                             "Composite file corrupted: section " + std::to_string(i) +
                                 " starts beyond the table at " + std::to_string(table_start));
    }
    offset += *delta;
    entries.push_back(Entry{offset, SectionKey{*field, *idx}});
  }

  std::map<SectionKey, std::pair<uint64_t, uint64_t>> sections;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Needs table order, which the map, sorted by key, does not keep. Starts 0 and 10 with the
    // table at 25 give [0, 10) and [10, 25); two equal starts make the first section empty.
    const uint64_t end = i + 1 < entries.size() ? entries[i + 1].offset : table_start;
    sections[entries[i].key] = {entries[i].offset, end};  // a repeated key: the later entry wins
  }
  return CompositeFile(body.head(table_start), std::move(sections));
}

std::optional<FileSlice> CompositeFile::section(uint32_t field, uint64_t idx) const {
  auto found = sections_.find(SectionKey{field, idx});
  if (found == sections_.end()) return std::nullopt;
  return data_.slice(found->second.first, found->second.second);
}

}  // namespace trovex
