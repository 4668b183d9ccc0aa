/*
 * Opening a store cuts its body into the blocks region, the skip index and the footer, and reads
 * only the last two. A document read then seeks its checkpoint, fetches the block from the cache
 * or the file, finds the document's offsets at the block's end and slices out its bytes, which
 * get() also decodes. Each step checks the numbers it took from the bytes before the next step
 * uses them, so damage comes back as an error rather than as a read out of range.
 */
#include "trovex/store/doc_store_reader.h"

#include <lz4.h>

#include <climits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "trovex-common/byte_reader.h"
#include "trovex/schema/document/stored_value_reader.h"

namespace trovex {
namespace {

// The pattern must contain "{}": without it find() answers npos and replace() throws
// std::out_of_range. Only the first pair is filled.
std::string fill(const char* pattern, uint64_t value) {
  std::string text(pattern);
  text.replace(text.find("{}"), 2, std::to_string(value));
  return text;
}

// A decompressed block's bytes, left uninitialised until the decompressor fills them.
class BlockBuffer final : public BytesOwner {
 public:
  explicit BlockBuffer(uint64_t size) : bytes(std::make_unique_for_overwrite<uint8_t[]>(size)), size_(size) {}
  std::span<const uint8_t> as_bytes() const override { return {bytes.get(), static_cast<size_t>(size_)}; }

  // Public because the decompressor writes through it, while as_bytes() gives out a read-only
  // view.
  std::unique_ptr<uint8_t[]> bytes;

 private:
  uint64_t size_;
};

// Reads a little-endian number byte by byte, so neither the alignment of p nor the host's byte
// order matters: E8 03 00 00 gives 1000. The caller makes sure that four bytes are there.
uint32_t u32_at(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

Result<Compressor> doc_store_compressor_from_id(uint8_t id) {
  switch (id) {
    case kCompressorNone: return Compressor::None;
    case kCompressorLz4: return Compressor::Lz4;
    default: return EngineError::io(IoErrorKind::InvalidData, kUnknownCompressorText + std::to_string(id));
  }
}

Result<std::shared_ptr<DocStoreReader>> DocStoreReader::open(const FileSlice& body, uint64_t cache_blocks) {
  // Checked first, because the split below needs a whole footer to cut off.
  if (body.len() < kDocStoreFooterBytes) {
    return EngineError::io(IoErrorKind::UnexpectedEof, fill(kStoreTooShortText, body.len()));
  }
  const auto [rest, footer_slice] = body.split_last(kDocStoreFooterBytes);
  TROVEX_ASSIGN_OR_RETURN(const OwnedBytes footer_bytes, footer_slice.read_all());
  ByteReader footer(footer_bytes);
  TROVEX_ASSIGN_OR_RETURN(const uint32_t version, footer.read_u32_le());
  // The version is judged before the fields after it are read: the skip-index offset at byte 4 and
  // the compressor id at byte 12.
  if (version != kDocStoreVersionMicroDates && version != kDocStoreVersion) {
    return EngineError::io(IoErrorKind::InvalidData, kInvalidStoreVersionText + std::to_string(version));
  }
  TROVEX_ASSIGN_OR_RETURN(const uint64_t skip_index_offset, footer.read_u64_le());
  TROVEX_ASSIGN_OR_RETURN(const uint8_t compressor_id, footer.read_u8());
  TROVEX_ASSIGN_OR_RETURN(const Compressor compressor, doc_store_compressor_from_id(compressor_id));
  TROVEX_RETURN_IF_ERROR(footer.skip(kDocStoreFooterReservedBytes));
  // The offset counts from the start of the body, so it is held against what remains without the
  // footer. An offset equal to that length passes and leaves an empty slice for
  // StoreSkipIndex::open to judge.
  if (skip_index_offset > rest.len()) {
    return EngineError::data_corruption("doc store skip-index offset " + std::to_string(skip_index_offset) +
                                        " lies past the end of the store (" + std::to_string(rest.len()) + " bytes)");
  }
  const auto [data, skip_slice] = rest.split(skip_index_offset);
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes skip_bytes, skip_slice.read_all());
  TROVEX_ASSIGN_OR_RETURN(StoreSkipIndex skip_index, StoreSkipIndex::open(std::move(skip_bytes)));
  return std::shared_ptr<DocStoreReader>(
      new DocStoreReader(data, std::move(skip_index), compressor, version, cache_blocks));
}

// BlockCache needs room for at least one block, so 0 becomes a null pointer that the other methods
// test for.
DocStoreReader::DocStoreReader(FileSlice data, StoreSkipIndex skip_index, Compressor compressor,
                               uint32_t store_version, uint64_t cache_blocks)
    : cache_(cache_blocks > 0 ? std::make_unique<BlockCache>(cache_blocks) : nullptr),
      data_(std::move(data)),
      skip_index_(std::move(skip_index)),
      compressor_(compressor),
      store_version_(store_version) {}

Result<OwnedBytes> decompress_store_block(Compressor compressor, OwnedBytes compressed) {
  // Uncompressed blocks are handed out as views of the source: no copy needed.
  if (compressor == Compressor::None) return compressed;
  if (compressed.len() < kLz4SizePrefixBytes) {
    return EngineError::io(IoErrorKind::InvalidData, "LZ4 block shorter than its 4-byte size prefix");
  }
  const uint64_t declared = u32_at(compressed.data());
  const uint64_t input_len = compressed.len() - kLz4SizePrefixBytes;
  // The declared size comes from the file, so it is bounded before it sizes an allocation. The
  // INT_MAX checks keep the two casts to int below from changing a value.
  if (declared > lz4_max_output_bytes(input_len) || input_len > INT_MAX || declared > INT_MAX) {
    return EngineError::data_corruption("doc store LZ4 block declares " + std::to_string(declared) +
                                        " bytes, more than its " + std::to_string(input_len) +
                                        " compressed bytes can hold");
  }
  // The decompressor writes every byte it answers, so the buffer is not zeroed first.
  auto output = std::make_shared<BlockBuffer>(declared);
  const int written = LZ4_decompress_safe(reinterpret_cast<const char*>(compressed.data() + kLz4SizePrefixBytes),
                                          reinterpret_cast<char*>(output->bytes.get()), static_cast<int>(input_len),
                                          static_cast<int>(declared));
  // liblz4 reports only a negative number; these words are ours.
  if (written < 0) return EngineError::io(IoErrorKind::InvalidData, "corrupt LZ4 block data");
  // A short result would leave the buffer's tail uninitialised, and the view handed out covers the
  // full declared size.
  if (static_cast<uint64_t>(written) < declared) {
    return EngineError::io(IoErrorKind::InvalidData, kBlockNotDecompressedText);
  }
  return OwnedBytes(std::move(output));
}

// A block holds its documents, then one 4-byte start offset for each, then a 4-byte count. Two
// documents of 10 and 6 bytes make 28 bytes: the table {0, 10} starts at 28 - 4 - 8 = 16, so
// position 0 gives 0..10 and position 1 gives 10..16.
Result<std::pair<uint64_t, uint64_t>> doc_store_doc_range_in_block(const OwnedBytes& block, uint32_t position) {
  const uint64_t len = block.len();
  if (len < 4) return EngineError::data_corruption("doc store block shorter than its document count");
  const uint32_t count = u32_at(block.data() + len - 4);
  // Multiplied in 64 bits: in 32 bits a count of 0x40000000 would wrap to a table of 0 bytes and
  // pass.
  if (uint64_t{4} * count > len - 4) {
    return EngineError::data_corruption("doc store block of " + std::to_string(len) + " bytes cannot hold " +
                                        std::to_string(count) + " document offsets");
  }
  const uint64_t table_start = len - 4 - uint64_t{4} * count;
  if (position > count) return EngineError::internal_error(kWrongBlockText);
  if (position == count) return EngineError::io(IoErrorKind::UnexpectedEof, kUnexpectedEofText);
  const uint8_t* table = block.data() + table_start;
  const uint64_t start = u32_at(table + 4 * uint64_t{position});
  // The last document has no following offset, so it ends where the table starts.
  const uint64_t end = position + 1 < count ? u32_at(table + 4 * (uint64_t{position} + 1)) : table_start;
  // Equal ends pass and give an empty range.
  if (start > end || end > table_start) {
    return EngineError::data_corruption("doc store document " + std::to_string(position) + " of its block spans " +
                                        std::to_string(start) + ".." + std::to_string(end) + ", outside 0.." +
                                        std::to_string(table_start));
  }
  return std::make_pair(start, end);
}

// Blocks are cached by their start offset. The cache is not locked during the read, so two threads
// that miss the same block both decompress it, and the later put() replaces the earlier entry.
Result<OwnedBytes> DocStoreReader::read_block(const StoreSkipEntry& checkpoint) const {
  if (cache_) {
    if (std::optional<OwnedBytes> hit = cache_->get(checkpoint.byte_start)) {
      cache_hits_.fetch_add(1, std::memory_order_relaxed);
      return *std::move(hit);
    }
  }
  // Counted before the read, so failed reads and readers without a cache count as misses too.
  cache_misses_.fetch_add(1, std::memory_order_relaxed);
  // An empty range passes here and fails later, on the missing size prefix or document count.
  if (checkpoint.byte_start > checkpoint.byte_end || checkpoint.byte_end > data_.len()) {
    return EngineError::data_corruption("doc store block " + std::to_string(checkpoint.byte_start) + ".." +
                                        std::to_string(checkpoint.byte_end) + " lies outside the blocks region (" +
                                        std::to_string(data_.len()) + " bytes)");
  }
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes compressed, data_.read_range(checkpoint.byte_start, checkpoint.byte_end));
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes block, decompress_store_block(compressor_, std::move(compressed)));
  // Reached only after a complete decompression, so a failed block is tried again on the next
  // request.
  if (cache_) cache_->put(checkpoint.byte_start, block);
  return block;
}

Result<OwnedBytes> DocStoreReader::get_bytes(uint32_t doc_id) const {
  TROVEX_ASSIGN_OR_RETURN(const std::optional<StoreSkipEntry> checkpoint, skip_index_.seek(doc_id));
  if (!checkpoint) return EngineError::invalid_argument(fill(kLookupFailedText, doc_id));
  // Keeps the subtraction below from wrapping: document 0 against a first document of 5 would
  // become position 4294967291.
  if (doc_id < checkpoint->first_doc) {
    return EngineError::data_corruption("doc store skip index sends document " + std::to_string(doc_id) +
                                        " to a block starting at document " + std::to_string(checkpoint->first_doc));
  }
  TROVEX_ASSIGN_OR_RETURN(const OwnedBytes block, read_block(*checkpoint));
  TROVEX_ASSIGN_OR_RETURN(const auto range, doc_store_doc_range_in_block(block, doc_id - checkpoint->first_doc));
  return block.slice(range.first, range.second);
}

// The store version goes along because it decides the unit in which stored dates are read.
Result<PackedDocument> DocStoreReader::get(uint32_t doc_id) const {
  TROVEX_ASSIGN_OR_RETURN(const OwnedBytes bytes, get_bytes(doc_id));
  return doc_store_decode_document(bytes, store_version_);
}

Result<PackedDocument> doc_store_decode_document(const OwnedBytes& bytes, uint32_t store_version) {
  ByteReader cursor(bytes);
  auto value_count = cursor.read_vint_u64();
  // The reader's I/O error is wrapped, so a cut-short count reaches the caller as the same kind of
  // error as a bad value.
  if (!value_count.ok()) return EngineError::deserialize(DeserializeError::corrupted_value(value_count.error().io_error()));
  // The cursor now stands just behind the count, where the first value begins.
  auto document = binary_document_deserialize(cursor, *value_count, store_version);
  if (!document.ok()) return EngineError::deserialize(std::move(document).error());
  return std::move(document).value();
}

}  // namespace trovex
