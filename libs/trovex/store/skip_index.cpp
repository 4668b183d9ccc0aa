#include "trovex/store/skip_index.h"

#include <string>

namespace trovex {
namespace {

EngineError damaged(const std::string& what) { return EngineError::data_corruption("doc store skip index: " + what); }

}  // namespace

Result<StoreSkipIndex> StoreSkipIndex::open(OwnedBytes bytes) {
  ByteReader header(bytes);
  auto layer_count = header.read_vint_u64();
  if (!layer_count.ok()) return damaged("layer count cannot be read: " + layer_count.error().display());
  // Each end offset takes at least one byte, so a damaged count cannot drive the reservation.
  if (!header.require_elements(*layer_count, 1).ok()) return damaged("more layers than the header holds");
  std::vector<uint64_t> ends;
  ends.reserve(*layer_count);
  for (uint64_t i = 0; i < *layer_count; ++i) {
    auto end = header.read_vint_u64();
    if (!end.ok()) return damaged("layer offsets cannot be read: " + end.error().display());
    ends.push_back(*end);
  }
  const OwnedBytes body = bytes.slice(header.position(), bytes.len());
  StoreSkipIndex index;
  index.size_bytes_ = bytes.len();
  index.layers_.reserve(ends.size());
  uint64_t start = 0;
  for (const uint64_t end : ends) {
    if (end < start || end > body.len()) {
      return damaged("layer " + std::to_string(index.layers_.size()) + " ends at " + std::to_string(end) +
                     ", outside " + std::to_string(start) + ".." + std::to_string(body.len()));
    }
    index.layers_.push_back(body.slice(start, end));
    start = end;
  }
  return index;
}

namespace {

// Reads one skip block, handing each checkpoint to `on_entry` in order; `on_count` hears the
// number of checkpoints once the bytes are known to be able to hold them.
template <typename OnCount, typename OnEntry>
Status read_skip_block(ByteReader& cursor, OnCount&& on_count, OnEntry&& on_entry) {
  TROVEX_ASSIGN_OR_RETURN(const uint32_t count, cursor.read_vint_u32());
  if (count == 0) return ok_status();
  TROVEX_ASSIGN_OR_RETURN(uint32_t doc, cursor.read_vint_u32());
  TROVEX_ASSIGN_OR_RETURN(uint64_t offset, cursor.read_vint_u64());
  // Two VInts of at least a byte each per checkpoint.
  TROVEX_RETURN_IF_ERROR(cursor.require_elements(count, 2));
  on_count(count);
  for (uint32_t k = 0; k < count; ++k) {
    TROVEX_ASSIGN_OR_RETURN(const uint32_t doc_count, cursor.read_vint_u32());
    TROVEX_ASSIGN_OR_RETURN(const uint32_t byte_length, cursor.read_vint_u32());
    StoreSkipEntry entry;
    entry.first_doc = doc;
    entry.end_doc = doc + doc_count;
    entry.byte_start = offset;
    entry.byte_end = offset + byte_length;
    on_entry(entry);
    doc = entry.end_doc;
    offset = entry.byte_end;
  }
  return ok_status();
}

}  // namespace

Status store_skip_block_read(ByteReader& cursor, std::vector<StoreSkipEntry>& checkpoints) {
  checkpoints.clear();
  return read_skip_block(
      cursor, [&](uint32_t count) { checkpoints.reserve(count); },
      [&](const StoreSkipEntry& entry) { checkpoints.push_back(entry); });
}

Result<std::optional<StoreSkipEntry>> StoreSkipIndex::seek(uint32_t doc) const {
  StoreSkipEntry current{0, 0, 0, 1};
  uint64_t read_position = 0;
  for (size_t layer = 0; layer < layers_.size(); ++layer) {
    const OwnedBytes& bytes = layers_[layer];
    if (read_position > bytes.len()) {
      return damaged("checkpoint points at " + std::to_string(read_position) + ", past the end of layer " +
                     std::to_string(layer) + " (" + std::to_string(bytes.len()) + " bytes)");
    }
    ByteReader cursor(bytes.slice(read_position, bytes.len()));
    bool found = false;
    // The block holding the answer is still read to its end, so a damaged tail fails the seek.
    while (!found && !cursor.at_end()) {
      const Status read = read_skip_block(
          cursor, [](uint32_t) {},
          [&](const StoreSkipEntry& checkpoint) {
            if (!found && checkpoint.end_doc > doc) {
              current = checkpoint;
              found = true;
            }
          });
      if (!read.ok()) return damaged("layer " + std::to_string(layer) + ": " + read.error().display());
    }
    if (!found) return std::optional<StoreSkipEntry>();
    read_position = current.byte_start;
  }
  return std::optional<StoreSkipEntry>(current);
}

}  // namespace trovex
