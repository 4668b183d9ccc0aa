/*
 * These tests build store bodies in memory, open them with DocStoreReader and compare what comes
 * back with the documents that went in. Well-formed stores come from the testing writer in several
 * layouts. Damaged ones are made by patching single bytes of a good body or by assembling blocks
 * and skip index by hand, and each must fail with an exact kind of error and text. Further tests
 * follow the block cache through evictions and the hit and miss counters through reads by one and
 * by several threads.
 */
#include "trovex/store/doc_store_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "trovex-common/memory_map.h"
#include "trovex/testing/index_fixture.h"
#include "trovex/testing/store_writer.h"

namespace trovex {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::append_u32_le;
using testing::append_vint;

// Field 1 holds i % 7 letters, so neighbouring documents differ in length and a wrong offset shows
// up. Documents 0, 7, 14 and so on store an empty text there.
std::vector<Bytes> numbered_documents(uint32_t count) {
  std::vector<Bytes> documents;
  for (uint32_t i = 0; i < count; ++i) {
    documents.push_back(testing::text_document({{0, "title " + std::to_string(i)}, {1, std::string(i % 7, 'x')}}));
  }
  return documents;
}

// A failed open is recorded without ending the test and gives nullptr, so a caller that goes on to
// use the reader has to check it.
std::shared_ptr<DocStoreReader> open_store(const Bytes& body, uint64_t cache_blocks = 100) {
  auto store = DocStoreReader::open(FileSlice(OwnedBytes::from_vector(body)), cache_blocks);
  EXPECT_TRUE(store.ok()) << store.error().display();
  return store.ok() ? *store : nullptr;
}

std::string first_text(const PackedDocument& document, uint32_t field) {
  const auto ref = packed_document_first_value(document, field);
  return ref ? std::string(packed_document_value_resolve(document, *ref).text) : std::string("<none>");
}

TEST(DocStore, ReadsEveryDocumentOfEachLayoutFromVectorAndMappedFile) {
  const auto documents = numbered_documents(23);
  testing::TempDir dir;
  for (const uint8_t compressor : {0, 1}) {
    for (const uint32_t layers : {1u, 2u}) {
      for (const uint32_t version : {1u, 2u}) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<uint32_t>{compressor, layers, version}));
        testing::StoreWriterOptions options;
        options.compressor = compressor;
        options.skip_layers = layers;
        options.version = version;
        // Small limits give the index some depth: 23 documents at 2 per block make 12 blocks, the
        // last with a single document, and 3 checkpoints per skip block make 4 skip blocks.
        options.docs_per_block = 2;
        options.checkpoints_per_skip_block = 3;
        const Bytes body = testing::write_store(documents, options).body;
        const auto file = dir.path() / "store";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is mapped.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(body.data()), body.size());
        auto mapped = MemoryMap::open_bytes(file);
        ASSERT_TRUE(mapped.ok());
        for (const Bytes& source : {body, Bytes(mapped->data(), mapped->data() + mapped->len())}) {
          const auto store = open_store(source);
          ASSERT_NE(store, nullptr);
          EXPECT_EQ(store->store_version(), version);
          EXPECT_EQ(store->compressor(), compressor == 1 ? Compressor::Lz4 : Compressor::None);
          // Backwards, so each checkpoint is found from a cold start of the descent.
          for (uint32_t doc = 23; doc-- > 0;) {
            auto document = store->get(doc);
            ASSERT_TRUE(document.ok()) << doc << ": " << document.error().display();
            EXPECT_EQ(first_text(*document, 0), "title " + std::to_string(doc));
            EXPECT_EQ(first_text(*document, 1), std::string(doc % 7, 'x'));
            // get() has just succeeded for this document, so the result is unwrapped without a
            // check of its own.
            const OwnedBytes bytes = *store->get_bytes(doc);
            EXPECT_TRUE(std::equal(bytes.as_span().begin(), bytes.as_span().end(), documents[doc].begin(),
                                   documents[doc].end()));
          }
          // Document 23 is the first number past the end. Its lookup fails in the skip index,
          // before any block is read, so the cache must keep its size.
          const uint64_t cached = store->cached_blocks();
          auto past = store->get(23);
          ASSERT_FALSE(past.ok());
          EXPECT_EQ(past.error().kind(), EngineErrorKind::InvalidArgument);
          EXPECT_EQ(past.error().text(), "Failed to lookup Doc #23.");
          EXPECT_EQ(store->cached_blocks(), cached);
        }
      }
    }
  }
}

TEST(DocStore, StoreVersionSetsTheUnitOfDates) {
  Bytes value;
  // The value is written by hand: the field number 3, the type code, then eight bytes of date.
  append_u32_le(value, 3);
  value.push_back(5);  // date
  testing::append_u64_le(value, 1'700'000'000'000'000);
  const std::vector<Bytes> documents = {testing::document_bytes(1, value)};
  for (const uint32_t version : {1u, 2u}) {
    testing::StoreWriterOptions options;
    options.version = version;
    const auto store = open_store(testing::write_store(documents, options).body);
    auto document = store->get(0);
    ASSERT_TRUE(document.ok());
    const auto view = packed_document_value_resolve(*document, *packed_document_first_value(*document, 3));
    // Version 1 takes the stored number as microseconds and multiplies it by 1000; version 2 takes
    // the same number as nanoseconds and leaves it alone.
    EXPECT_EQ(view.date.timestamp_nanos, version == 1 ? 1'700'000'000'000'000'000 : 1'700'000'000'000'000);
  }
}

TEST(DocStore, CountsCacheHitsAndMisses) {
  testing::StoreWriterOptions options;
  // Six documents make the blocks {0, 1}, {2, 3} and {4, 5}.
  options.docs_per_block = 2;
  const Bytes body = testing::write_store(numbered_documents(6), options).body;

  const auto cached = open_store(body, 100);
  ASSERT_TRUE(cached->get(0).ok());
  EXPECT_EQ(cached->cache_counters().misses, 1u);
  EXPECT_EQ(cached->cache_counters().hits, 0u);
  // Document 1 shares its block with document 0, so this read is a hit.
  ASSERT_TRUE(cached->get(1).ok());
  EXPECT_EQ(cached->cache_counters().misses, 1u);
  EXPECT_EQ(cached->cache_counters().hits, 1u);

  const auto uncached = open_store(body, 0);
  // Without a cache the second read of document 0 decompresses its block again, so four reads are
  // four misses.
  for (const uint32_t doc : {0u, 1u, 0u, 5u}) ASSERT_TRUE(uncached->get(doc).ok());
  EXPECT_EQ(uncached->cache_counters().misses, 4u);
  EXPECT_EQ(uncached->cache_counters().hits, 0u);
  EXPECT_EQ(uncached->cached_blocks(), 0u);

  // One block of room: going back to an evicted block misses again.
  const auto one = open_store(body, 1);
  // Document 0 misses, 2 misses and evicts the first block, 3 hits the block of 2, and 0 misses
  // again.
  for (const uint32_t doc : {0u, 2u, 3u, 0u}) ASSERT_TRUE(one->get(doc).ok());
  EXPECT_EQ(one->cache_counters().misses, 3u);
  EXPECT_EQ(one->cache_counters().hits, 1u);
  EXPECT_EQ(one->cached_blocks(), 1u);
}

TEST(BlockCache, ByteBoundDropsTheOldestAndRefusesWhatCannotFit) {
  const auto bytes = [](size_t n) { return OwnedBytes::from_vector(Bytes(n, 7)); };
  // An entry counts 100 + 128 = 228 bytes, so the cache below is bounded at 684. Its limit of 100
  // blocks is never reached, which leaves the byte bound alone to evict.
  const uint64_t entry = 100 + BlockCache::kEntryOverheadBytes;
  BlockCache cache(100, 3 * entry);
  for (uint64_t key = 1; key <= 3; ++key) cache.put(key, bytes(100));
  ASSERT_TRUE(cache.get(1).has_value());  // 1 is now the newest: 2 goes first
  // A fourth entry brings the total to 912, and dropping key 2 brings it back to exactly 684,
  // which is allowed.
  cache.put(4, bytes(100));
  EXPECT_FALSE(cache.get(2).has_value());
  // These lookups also reorder the entries: key 1 ends up the oldest and key 4 the newest.
  for (uint64_t key : {1u, 3u, 4u}) EXPECT_TRUE(cache.get(key).has_value()) << key;
  EXPECT_EQ(cache.size_bytes(), 3 * entry);

  // A replacement counts its new length; a larger one drops as many old entries as it needs.
  cache.put(3, bytes(250));
  // Key 3 now counts 378 bytes, which makes 834 in all. Dropping key 1 leaves 606, under the
  // bound, so keys 3 and 4 stay.
  EXPECT_EQ(cache.size_blocks(), 2u);
  EXPECT_EQ(cache.size_bytes(), (250 + BlockCache::kEntryOverheadBytes) + entry);
  EXPECT_EQ(cache.get(3)->len(), 250u);

  // An entry over the whole bound is not kept and evicts nothing.
  cache.put(5, bytes(3 * entry));
  // Its 684 bytes and 128 of overhead make 812, over the bound of 684, so put() returned before
  // touching the list.
  EXPECT_FALSE(cache.get(5).has_value());
  EXPECT_EQ(cache.size_blocks(), 2u);
}

TEST(DocStore, ThreadsShareOneReaderAndItsCounters) {
  testing::StoreWriterOptions options;
  // Forty documents at 3 per block make 14 blocks for a cache of 4, so the threads keep evicting
  // each other's blocks.
  options.docs_per_block = 3;
  const auto store = open_store(testing::write_store(numbered_documents(40), options).body, 4);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (uint32_t doc = 0; doc < 40; ++doc) {
          // 7 and 40 share no factor, so each round visits every document once. Steps of 7 leave
          // the current block each time, and t starts each thread at a different document.
          const uint32_t id = (doc * 7 + static_cast<uint32_t>(t)) % 40;
          auto document = store->get(id);
          if (!document.ok() || first_text(*document, 0) != "title " + std::to_string(id)) ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  const auto counters = store->cache_counters();
  // Each get() adds exactly one hit or one miss, 3200 in all. The joins above make the relaxed
  // counters exact here.
  EXPECT_EQ(counters.hits + counters.misses, 4u * 20 * 40);
  // Threads that miss the same block at once insert it under one key, so it takes one slot.
  EXPECT_LE(store->cached_blocks(), 4u);
}

// The stored bytes hold a value count of zero and nothing after it, which must decode to an empty
// document and not to an error.
TEST(DocStore, DocumentWithoutValuesIsEmpty) {
  const auto store = open_store(testing::write_store({testing::document_bytes(0, {})}).body);
  auto document = store->get(0);
  ASSERT_TRUE(document.ok());
  EXPECT_TRUE(document->entries.empty());
}

// A block region of raw blocks, a one-layer skip index over them, and the footer.
struct ManualStore {
  Bytes blocks;
  Bytes layer;
  // Only the first document number and byte offset are written in full; each pair then adds a
  // checkpoint's document count and byte length. The numbers are written as given, so a test can
  // make them disagree with the blocks.
  void add_skip_block(uint32_t first_doc, uint64_t first_offset, std::vector<std::pair<uint32_t, uint32_t>> pairs) {
    append_vint(layer, pairs.size());
    append_vint(layer, first_doc);
    append_vint(layer, first_offset);
    for (const auto& [docs, length] : pairs) {
      append_vint(layer, docs);
      append_vint(layer, length);
    }
  }
  Bytes body(uint8_t compressor = 0) const {
    Bytes skip;
    // The header is the number of layers, here one, followed by the offset at which that layer
    // ends.
    append_vint(skip, 1);
    append_vint(skip, layer.size());
    skip.insert(skip.end(), layer.begin(), layer.end());
    return testing::assemble_store(blocks, skip, 2, compressor);
  }
};

// Given offsets overwrite the block's own table in place, so there must be as many of them as
// documents; more would run into the document bytes.
Bytes raw_block(const std::vector<Bytes>& documents, std::optional<std::vector<uint32_t>> offsets = std::nullopt) {
  Bytes block = testing::store_block_bytes(documents);
  if (offsets) {
    for (size_t i = 0; i < offsets->size(); ++i) {
      // The table ends 4 bytes before the block does, in front of the count. With two offsets the
      // first starts 12 bytes from the end, and each is written low byte first.
      for (int b = 0; b < 4; ++b) block[block.size() - 4 - 4 * offsets->size() + 4 * i + b] = (*offsets)[i] >> (8 * b);
    }
  }
  return block;
}

struct Expected {
  EngineErrorKind kind;
  std::string text;  // the I/O error's or the decoder's text, the kind's own text, or a part of the corruption text
  // Compared for I/O errors only; the other kinds ignore it.
  IoErrorKind io_kind = IoErrorKind::InvalidData;
};

// Corruption texts are matched in part and all others in full. A wrong kind returns at once,
// because the accessors below belong to the expected kind.
void expect_error(const EngineError& error, const Expected& expected) {
  ASSERT_EQ(error.kind(), expected.kind) << error.display();
  if (expected.kind == EngineErrorKind::IoError) {
    EXPECT_EQ(error.io_error()->message(), expected.text);
    EXPECT_EQ(error.io_error()->kind(), expected.io_kind);
  } else if (expected.kind == EngineErrorKind::DataCorruption) {
    EXPECT_NE(error.display().find(expected.text), std::string::npos) << error.display();
  } else if (expected.kind == EngineErrorKind::DeserializeError) {
    EXPECT_EQ(error.deserialize_error().display(), expected.text);
  } else {
    EXPECT_EQ(error.text(), expected.text);
  }
}

TEST(DocStore, RefusesDamagedFootersAtOpen) {
  const Bytes good = testing::write_store(numbered_documents(3)).body;
  const auto footer_at = good.size() - kDocStoreFooterBytes;
  struct Case {
    const char* name;
    Bytes body;
    Expected expected;
  };
  Bytes version3 = good;
  // The version is the footer's first field, low byte first, so changing one byte is enough.
  version3[footer_at] = 3;
  Bytes compressor2 = good;
  // The compressor id follows 4 bytes of version and 8 of offset.
  compressor2[footer_at + 12] = 2;
  Bytes offset_past = good;
  // Setting byte 6 of the offset adds 2^48, far past the end of the body.
  offset_past[footer_at + 4 + 6] = 0x01;
  // A VInt ends at the byte whose top bit is set. 0x05 lacks it, so the layer count runs off the
  // end.
  Bytes header_cut = testing::assemble_store({}, {0x05});
  // One layer (0x81) that claims to end at byte 50 (0xB2), with no bytes behind the header.
  Bytes layers_past = testing::assemble_store({}, {0x81, 0xB2});
  // Five bytes spell a layer count in the billions, which the header has to refuse before reading
  // that many layer ends.
  Bytes many_layers = testing::assemble_store({}, {0x7F, 0x7F, 0x7F, 0x7F, 0x8F});
  const Case cases[] = {
      {"27 bytes", Bytes(27, 0), {EngineErrorKind::IoError, "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=27).",
        IoErrorKind::UnexpectedEof}},
      {"version 3", version3, {EngineErrorKind::IoError, "Invalid doc store version 3"}},
      {"compressor 2", compressor2, {EngineErrorKind::IoError, "unknown compressor id 2"}},
      {"skip offset past the end", offset_past, {EngineErrorKind::DataCorruption, "skip-index offset"}},
      {"layer count cut", header_cut, {EngineErrorKind::DataCorruption, "layer count cannot be read"}},
      {"layer past the end", layers_past, {EngineErrorKind::DataCorruption, "layer 0 ends at 50"}},
      {"more layers than bytes", many_layers, {EngineErrorKind::DataCorruption, "more layers than the header holds"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = DocStoreReader::open(FileSlice(OwnedBytes::from_vector(c.body)), 100);
    ASSERT_FALSE(store.ok());
    expect_error(store.error(), c.expected);
  }
}

// Every store here opens without an error: the footer and index header are sound, and the damage
// shows only when the document is read.
TEST(DocStore, RefusesDamagedBlocksAndIndexesWhenReading) {
  const Bytes one_doc = testing::text_document({{0, "a"}});
  struct Case {
    const char* name;
    Bytes body;
    uint32_t doc;
    Expected expected;
  };
  std::vector<Case> cases;

  // LZ4 blocks whose size prefix lies.
  const auto lz4_store = testing::write_store({one_doc}, {});
  const uint64_t prefix_at = lz4_store.block_ranges[0].first;
  Bytes one_short = lz4_store.body;
  // One more byte than the data yields is still a size LZ4 could reach, so this passes the size
  // check and fails after decompression.
  one_short[prefix_at] += 1;
  cases.push_back({"lz4 output one byte short", one_short, 0,
                   {EngineErrorKind::IoError, "doc store block not completely decompressed, data corruption"}});
  Bytes huge_size = lz4_store.body;
  for (int b = 0; b < 4; ++b) huge_size[prefix_at + b] = 0xFF;
  cases.push_back({"lz4 size beyond what lz4 can reach", huge_size, 0, {EngineErrorKind::DataCorruption, "declares 4294967295 bytes"}});
  Bytes garbage = lz4_store.body;
  // The size prefix stays intact, so the failure comes from the decompressor itself.
  for (uint64_t i = prefix_at + 4; i < lz4_store.block_ranges[0].second; ++i) garbage[i] = 0xFF;
  cases.push_back({"lz4 data corrupt", garbage, 0, {EngineErrorKind::IoError, "corrupt LZ4 block data"}});

  // A skip index without layers points at an empty range.
  const Bytes no_layers = testing::assemble_store({}, {0x80});
  cases.push_back({"no layers, none", no_layers, 0, {EngineErrorKind::DataCorruption, "shorter than its document count"}});
  cases.push_back({"no layers, lz4", testing::assemble_store({}, {0x80}, 2, 1), 0,
                   {EngineErrorKind::IoError, "LZ4 block shorter than its 4-byte size prefix"}});

  {  // The checkpoint claims three documents; the block holds one.
    ManualStore m;
    m.blocks = raw_block({one_doc});
    m.add_skip_block(0, 0, {{3, static_cast<uint32_t>(m.blocks.size())}});
    // The index sends documents 1 and 2 to this block, whose own count is 1. Position 1 equals the
    // count and position 2 exceeds it, and the two give different errors.
    cases.push_back({"position at the count", m.body(), 1, {EngineErrorKind::IoError, "failed to fill whole buffer", IoErrorKind::UnexpectedEof}});
    cases.push_back({"position past the count", m.body(), 2,
                     {EngineErrorKind::InternalError, "Attempted to read doc from wrong block"}});
  }
  {
    ManualStore m;
    m.blocks = raw_block({one_doc});
    m.blocks[m.blocks.size() - 4] = 0xE8;  // 1000 documents in a block of a few bytes
    m.blocks[m.blocks.size() - 3] = 0x03;
    m.add_skip_block(0, 0, {{1, static_cast<uint32_t>(m.blocks.size())}});
    // A thousand offsets would need a table of 4000 bytes.
    cases.push_back({"offset table larger than the block", m.body(), 0, {EngineErrorKind::DataCorruption, "cannot hold 1000"}});
  }
  {
    ManualStore m;
    m.blocks = raw_block({one_doc, one_doc}, std::vector<uint32_t>{5, 2});
    m.add_skip_block(0, 0, {{2, static_cast<uint32_t>(m.blocks.size())}});
    // Document 0 starts at its own offset 5 and ends at the next document's offset 2.
    cases.push_back({"start after end", m.body(), 0, {EngineErrorKind::DataCorruption, "spans 5..2"}});
  }
  {
    ManualStore m;
    m.blocks = raw_block({one_doc});
    // The checkpoint's length of 1000 reaches past the few bytes of blocks, which is caught before
    // the range is read.
    m.add_skip_block(0, 0, {{1, 1000}});
    cases.push_back({"block past the blocks region", m.body(), 0, {EngineErrorKind::DataCorruption, "outside the blocks region"}});
  }
  {
    ManualStore m;
    m.blocks = raw_block({one_doc});
    m.layer = {0x81, 0x80};  // a skip block cut inside its first byte offset
    cases.push_back({"skip block cut short", m.body(), 0, {EngineErrorKind::DataCorruption, "Reach end of buffer while reading VInt"}});
    // The case above already holds its own copy of the body, so the layer can be replaced. Here
    // the checkpoint count, first document, first offset and document count are whole, and only
    // the length is cut.
    m.layer = {0x81, 0x80, 0x80, 0x81, 0x05};  // a byte length whose VInt never ends
    cases.push_back({"truncated 32-bit vint", m.body(), 0, {EngineErrorKind::DataCorruption, "layer 0"}});
  }
  {
    ManualStore m;
    m.blocks = raw_block({one_doc});
    // The index starts at document 5, yet the lookup of document 0 answers with that checkpoint,
    // so get_bytes() has to compare the two.
    m.add_skip_block(5, 0, {{1, static_cast<uint32_t>(m.blocks.size())}});
    cases.push_back({"checkpoint after the document", m.body(), 0, {EngineErrorKind::DataCorruption, "starting at document 5"}});
  }
  {  // Two layers whose coarse checkpoint points past the fine layer.
    ManualStore fine;
    fine.blocks = raw_block({one_doc});
    fine.add_skip_block(0, 0, {{1, static_cast<uint32_t>(fine.blocks.size())}});
    ManualStore coarse;
    // In a coarse layer the range points into the next layer and not into the blocks. Offset 100
    // is far past the few bytes of the fine one.
    coarse.add_skip_block(0, 100, {{1, 4}});
    Bytes skip;
    append_vint(skip, 2);
    append_vint(skip, coarse.layer.size());
    // Layer ends are cumulative, so the second is the sum of both sizes.
    append_vint(skip, coarse.layer.size() + fine.layer.size());
    skip.insert(skip.end(), coarse.layer.begin(), coarse.layer.end());
    skip.insert(skip.end(), fine.layer.begin(), fine.layer.end());
    cases.push_back({"coarse checkpoint past the fine layer", testing::assemble_store(fine.blocks, skip), 0,
                     {EngineErrorKind::DataCorruption, "past the end of layer 1"}});
  }
  {
    ManualStore m;
    // The block and its offsets are sound; the document is a single byte that begins a value count
    // and never ends it, so the error comes from decoding.
    m.blocks = raw_block({Bytes{0x05}});
    m.add_skip_block(0, 0, {{1, static_cast<uint32_t>(m.blocks.size())}});
    cases.push_back({"value count cut", m.body(), 0,
                     {EngineErrorKind::DeserializeError, "The value could not be read: Reach end of buffer while reading VInt"}});
  }
  {
    ManualStore m;
    // One value (0x81), four bytes for field 0, then the type code 14.
    m.blocks = raw_block({Bytes{0x81, 0, 0, 0, 0, 14}});
    m.add_skip_block(0, 0, {{1, static_cast<uint32_t>(m.blocks.size())}});
    cases.push_back({"value code 14", m.body(), 0,
                     {EngineErrorKind::DeserializeError, "The value could not be read: No field type is associated with code 14"}});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto store = open_store(c.body);
    ASSERT_NE(store, nullptr);
    auto document = store->get(c.doc);
    ASSERT_FALSE(document.ok());
    expect_error(document.error(), c.expected);
    // Nothing is cached for a block that failed to read or decompress.
    if (c.expected.kind == EngineErrorKind::IoError && c.expected.text != "failed to fill whole buffer") {
      // The text left out above is raised after the block was decompressed and cached, so that
      // case does hold one block.
      EXPECT_EQ(store->cached_blocks(), 0u);
    }
  }
}

TEST(DocStore, LastDocumentOfABlockEndsAtTheOffsetTable) {
  const std::vector<Bytes> documents = {testing::text_document({{0, "first"}}), testing::text_document({{0, "last"}})};
  const auto store = open_store(testing::write_store(documents).body);
  // Document 1 has no offset after it, so its end comes from the start of the table. An end set
  // any later would add table bytes to the comparison below.
  auto bytes = store->get_bytes(1);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(Bytes(bytes->as_span().begin(), bytes->as_span().end()), documents[1]);
}

}  // namespace
}  // namespace trovex
