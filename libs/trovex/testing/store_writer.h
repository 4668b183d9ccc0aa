// Test fixture writer for ".store" bodies: documents cut into blocks, each block stored as it is
// or LZ4-compressed, a skip index of one or two layers, and the 28-byte store footer, written
// from the format (store_format.h) and sharing no code with the reader. Also a small writer of
// document bytes with text values. Test-only; single-threaded.
//
// Shape:
//   StoreWriterOptions options;  options.docs_per_block = 2;
//   WrittenStore store = write_store({text_document({{0, "hello"}}), ...}, options);
//   auto reader = DocStoreReader::open(FileSlice(OwnedBytes::from_vector(store.body)));
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace trovex::testing {

struct StoreWriterOptions {
  uint32_t version = 2;
  uint8_t compressor = 1;           // kCompressorNone or kCompressorLz4 (store_format.h)
  uint32_t docs_per_block = 4;
  uint32_t skip_layers = 1;         // 1, or 2 (a coarse layer over the fine one)
  uint32_t checkpoints_per_skip_block = 3;
};

struct WrittenStore {
  std::vector<uint8_t> body;  // blocks, skip index, footer
  // Where each compressed block lies in the blocks region, and its first document.
  std::vector<std::pair<uint64_t, uint64_t>> block_ranges;
  std::vector<uint32_t> block_first_docs;
  uint64_t skip_index_offset = 0;
};

WrittenStore write_store(const std::vector<std::vector<uint8_t>>& documents, const StoreWriterOptions& options = {});

// A body from its parts: the blocks region, the skip index bytes, then the footer naming them.
std::vector<uint8_t> assemble_store(const std::vector<uint8_t>& blocks, const std::vector<uint8_t>& skip_index,
                                    uint32_t version = 2, uint8_t compressor = 0);

// A decompressed block: the documents back to back, their start offsets, their count.
std::vector<uint8_t> store_block_bytes(const std::vector<std::vector<uint8_t>>& documents);
// A block as the LZ4 compressor writes it: the u32 decompressed size, then one LZ4 block.
std::vector<uint8_t> lz4_store_block(const std::vector<uint8_t>& raw);

// A document's bytes: the value count, then per value its field id and a text value.
std::vector<uint8_t> text_document(const std::vector<std::pair<uint32_t, std::string>>& values);
// A document's bytes from already written values (field id u32, code, payload each).
std::vector<uint8_t> document_bytes(uint64_t value_count, const std::vector<uint8_t>& values);

}  // namespace trovex::testing
