// Opens arbitrary bytes as a ".store" body (the first byte picks the cache size) and fetches
// documents: the first few in order, then numbers the input chooses, each twice so cached blocks
// are read again. Any abort or sanitizer report is a failure: a damaged store, with however large
// declared sizes and counts, must answer errors.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trovex-common/file_slice.h"
#include "trovex/store/doc_store_reader.h"

namespace {

using namespace trovex;

void fetch(const DocStoreReader& store, uint32_t doc_id) {
  auto document = store.get(doc_id);
  if (!document.ok()) return;
  for (const PackedEntry& entry : document->entries) {
    (void)packed_document_value_resolve(*document, NodeRef{entry.node_type, entry.address});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint64_t cache_blocks = data[0] % 4;
  const std::vector<uint8_t> body(data + 1, data + size);
  auto store = DocStoreReader::open(FileSlice(OwnedBytes::from_vector(body)), cache_blocks);
  if (!store.ok()) return 0;
  for (uint32_t doc = 0; doc < 16; ++doc) fetch(**store, doc);
  // Document numbers taken from the body's first bytes, to reach far checkpoints and huge ones.
  for (size_t i = 0; i + 4 <= body.size() && i < 32; i += 4) {
    const uint32_t doc = uint32_t{body[i]} | uint32_t{body[i + 1]} << 8 | uint32_t{body[i + 2]} << 16 |
                         uint32_t{body[i + 3]} << 24;
    fetch(**store, doc);
    fetch(**store, doc);
  }
  return 0;
}
