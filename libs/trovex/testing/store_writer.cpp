/*
 * Builds a store body from the inside out: documents are joined into blocks, blocks are optionally
 * compressed and appended, and a checkpoint is noted for each. The checkpoints then become the
 * skip index, and assemble_store puts blocks, index and footer together. Byte positions in
 * checkpoints are relative to the region they point into, so the blocks have to be laid out before
 * the index can be written. The document helpers at the end produce the byte strings that go in at
 * the start.
 */
#include "trovex/testing/store_writer.h"

#include <lz4.h>

#include "trovex/schema/document/value_format.h"
#include "trovex/store/store_format.h"
#include "trovex/testing/index_fixture.h"

namespace trovex::testing {
namespace {

// Describes a run of documents and the bytes holding it: a block in the blocks region, or, one
// layer up, a skip block within the finer layer.
struct Checkpoint {
  uint32_t first_doc;
  uint32_t doc_count;
  uint64_t byte_start;
  uint64_t byte_length;
};

// Writes the checkpoints as skip blocks of up to `per_block` each; answers the layer's bytes and,
// per skip block, its checkpoint for the next coarser layer.
std::pair<std::vector<uint8_t>, std::vector<Checkpoint>> write_layer(const std::vector<Checkpoint>& checkpoints,
                                                                      uint32_t per_block) {
  std::vector<uint8_t> layer;
  std::vector<Checkpoint> coarse;
  // per_block must not be 0, or the loop would not advance. Seven checkpoints at 3 per block give
  // skip blocks of 3, 3 and 1.
  for (size_t i = 0; i < checkpoints.size(); i += per_block) {
    const size_t n = std::min<size_t>(per_block, checkpoints.size() - i);
    const uint64_t start = layer.size();
    // The first document and byte start are written once per skip block; after that come counts
    // and lengths alone. Later starts follow by adding up, which needs checkpoints that are
    // contiguous in both documents and bytes. Blocks of 4, 4 and 2 documents from 0 thus start at
    // 0, 4 and 8.
    append_vint(layer, n);
    append_vint(layer, checkpoints[i].first_doc);
    append_vint(layer, checkpoints[i].byte_start);
    uint32_t docs = 0;
    for (size_t k = i; k < i + n; ++k) {
      append_vint(layer, checkpoints[k].doc_count);
      append_vint(layer, checkpoints[k].byte_length);
      docs += checkpoints[k].doc_count;
    }
    coarse.push_back(Checkpoint{checkpoints[i].first_doc, docs, start, layer.size() - start});
  }
  return {std::move(layer), std::move(coarse)};
}

}  // namespace

std::vector<uint8_t> store_block_bytes(const std::vector<std::vector<uint8_t>>& documents) {
  std::vector<uint8_t> block;
  std::vector<uint32_t> starts;
  for (const auto& document : documents) {
    starts.push_back(static_cast<uint32_t>(block.size()));
    block.insert(block.end(), document.begin(), document.end());
  }
  // Offsets count from the block's start and the document count comes last, so a block can be read
  // from its end. Documents of 3 and 5 bytes give offsets 0 and 3, count 2, and 20 bytes in all.
  for (const uint32_t start : starts) append_u32_le(block, start);
  append_u32_le(block, static_cast<uint32_t>(documents.size()));
  return block;
}

std::vector<uint8_t> lz4_store_block(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out;
  // An LZ4 block does not record its decompressed size, so it is written in front.
  append_u32_le(out, static_cast<uint32_t>(raw.size()));
  // The bound is LZ4's worst case, so even data that does not shrink fits; just the n bytes used
  // are copied out.
  std::vector<char> compressed(LZ4_compressBound(static_cast<int>(raw.size())));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), compressed.data(),
                                     static_cast<int>(raw.size()), static_cast<int>(compressed.size()));
  out.insert(out.end(), compressed.begin(), compressed.begin() + n);
  return out;
}

WrittenStore write_store(const std::vector<std::vector<uint8_t>>& documents, const StoreWriterOptions& options) {
  WrittenStore store;
  std::vector<Checkpoint> blocks;
  for (size_t first = 0; first < documents.size(); first += options.docs_per_block) {
    const size_t n = std::min<size_t>(options.docs_per_block, documents.size() - first);
    const std::vector<std::vector<uint8_t>> in_block(documents.begin() + first, documents.begin() + first + n);
    const std::vector<uint8_t> raw = store_block_bytes(in_block);
    // A compressor value other than LZ4 leaves the blocks raw, yet the footer still carries the
    // value given.
    const std::vector<uint8_t> stored = options.compressor == kCompressorLz4 ? lz4_store_block(raw) : raw;
    const uint64_t start = store.body.size();
    store.body.insert(store.body.end(), stored.begin(), stored.end());
    // Half-open range, measured on the stored bytes rather than the raw ones.
    store.block_ranges.emplace_back(start, store.body.size());
    store.block_first_docs.push_back(static_cast<uint32_t>(first));
    blocks.push_back(Checkpoint{static_cast<uint32_t>(first), static_cast<uint32_t>(n), start, stored.size()});
  }
  // Taken before the index is appended; it equals the blocks length that assemble_store writes
  // into the footer.
  store.skip_index_offset = store.body.size();

  // Finest layer last, coarsest first.
  std::vector<std::vector<uint8_t>> layers;
  auto [fine, fine_blocks] = write_layer(blocks, options.checkpoints_per_skip_block);
  layers.push_back(std::move(fine));
  // The coarse layer is made from the checkpoints of the fine layer's skip blocks. Values other
  // than 2 give one layer.
  if (options.skip_layers == 2) {
    layers.insert(layers.begin(), write_layer(fine_blocks, options.checkpoints_per_skip_block).first);
  }
  std::vector<uint8_t> skip_index;
  append_vint(skip_index, layers.size());
  // Ends are cumulative and count from the first layer's start, not from this header: layers of 5
  // and 40 bytes are written as 2, 5, 45.
  uint64_t end = 0;
  for (const auto& layer : layers) {
    end += layer.size();
    append_vint(skip_index, end);
  }
  for (const auto& layer : layers) skip_index.insert(skip_index.end(), layer.begin(), layer.end());
  store.body = assemble_store(store.body, skip_index, options.version, options.compressor);
  return store;
}

std::vector<uint8_t> assemble_store(const std::vector<uint8_t>& blocks, const std::vector<uint8_t>& skip_index,
                                    uint32_t version, uint8_t compressor) {
  std::vector<uint8_t> body = blocks;
  body.insert(body.end(), skip_index.begin(), skip_index.end());
  append_u32_le(body, version);
  append_u64_le(body, blocks.size());
  body.push_back(compressor);
  body.insert(body.end(), kDocStoreFooterReservedBytes, 0);
  return body;
}

std::vector<uint8_t> document_bytes(uint64_t value_count, const std::vector<uint8_t>& values) {
  std::vector<uint8_t> out;
  append_vint(out, value_count);
  out.insert(out.end(), values.begin(), values.end());
  return out;
}

std::vector<uint8_t> text_document(const std::vector<std::pair<uint32_t, std::string>>& values) {
  std::vector<uint8_t> body;
  for (const auto& [field, text] : values) {
    // The field id has a fixed width of four bytes, while the text length is a vint counting
    // bytes. {0, "hello"} takes 11 bytes here and 12 with the value count in front. A repeated
    // field id stays as separate values.
    append_u32_le(body, field);
    body.push_back(kValueCodeString);
    append_vint(body, text.size());
    append_text(body, text);
  }
  return document_bytes(values.size(), body);
}

}  // namespace trovex::testing
