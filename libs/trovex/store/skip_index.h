// The doc store's skip index: layers of skip blocks, coarsest first, that map a document number to
// the byte range of the compressed block holding it. Opened once from bytes read whole; immutable
// afterwards and shared by every thread of a searcher. The layers are decoded lazily per seek.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "trovex-common/byte_reader.h"
#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"

namespace trovex {

// A checkpoint: documents [first_doc, end_doc) in bytes [byte_start, byte_end).
struct StoreSkipEntry {
  uint64_t byte_start = 0;
  uint64_t byte_end = 0;
  uint32_t first_doc = 0;
  uint32_t end_doc = 0;
  friend bool operator==(const StoreSkipEntry&, const StoreSkipEntry&) = default;
};

class StoreSkipIndex {
 public:
  // Reads the header (layer count, each layer's end offset) and cuts the layers out of the bytes.
  // A header that cannot be read, or offsets that decrease or pass the end, are DataCorruption.
  static Result<StoreSkipIndex> open(OwnedBytes bytes);

  // The finest checkpoint whose end document is above `doc`, found coarse to fine; none when a
  // layer ends before one is found. With no layers, documents [0, 1) in bytes [0, 0). A skip block
  // that cannot be read, or a coarse checkpoint pointing past its finer layer, is DataCorruption.
  Result<std::optional<StoreSkipEntry>> seek(uint32_t doc) const;

  const std::vector<OwnedBytes>& layers() const { return layers_; }
  uint64_t size_bytes() const { return size_bytes_; }

 private:
  std::vector<OwnedBytes> layers_;  // coarsest first, each a view of the bytes read at open
  uint64_t size_bytes_ = 0;
};

inline Result<StoreSkipIndex> skip_index_open(OwnedBytes bytes) { return StoreSkipIndex::open(std::move(bytes)); }

// Reads one skip block into `checkpoints` (cleared first). Document ends are 32-bit sums and byte
// ends 64-bit sums, both wrapping; the reader of the checkpoints checks the ranges. Errors are the
// VInt readers' (InvalidData).
[[nodiscard]] Status store_skip_block_read(ByteReader& cursor, std::vector<StoreSkipEntry>& checkpoints);

}  // namespace trovex
