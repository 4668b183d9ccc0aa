// The fixture writer against bytes worked out by hand from the formats, so that its readers'
// tests do not rest on a shared misreading.
#include "trovex/testing/index_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace trovex::testing {
namespace {

// Binary mode keeps the bytes exact; a file that cannot be opened comes back as an empty string.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FixtureWriter, VIntMarksTheLastByte) {
  std::vector<uint8_t> out;
  append_vint(out, 0);
  // 127 is the largest value that fits in one byte: all seven value bits plus the end mark give
  // 0xFF.
  append_vint(out, 127);
  append_vint(out, 300);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x80, 0xFF, 0x2C, 0x82}));
}

TEST(FixtureWriter, FooterBytes) {
  const std::string json = R"({"version":{"major":0,"minor":25,"patch":0,"index_format_version":7},"crc":3421780262})";
  std::vector<uint8_t> expected = bytes_of("123456789");
  append_text(expected, json);
  // The JSON is 86 bytes long, hence 0x56, and 1337 is 0x0539, low byte first.
  for (uint8_t b : {0x56, 0x00, 0x00, 0x00, 0x39, 0x05, 0x00, 0x00}) expected.push_back(b);
  EXPECT_EQ(footer_bytes(bytes_of("123456789")), expected);
  EXPECT_EQ(crc32_ieee(bytes_of("")), 0u);
}

TEST(FixtureWriter, CompositeLayout) {
  CompositeFileWriter writer;
  writer.add_section(3, std::string(10, 'a')).add_section(7, std::string(15, 'b'));
  std::vector<uint8_t> expected(10, 'a');
  expected.insert(expected.end(), 15, 'b');
  // Two sections (0x82), then for each its offset distance, four-byte field and idx: 0, 3, 0 and
  // 10, 7, 0. The table takes 1 + 2 * 6 = 13 bytes, which is the closing 0x0D.
  for (uint8_t b : {0x82, 0x80, 0x03, 0x00, 0x00, 0x00, 0x80, 0x8A, 0x07, 0x00, 0x00, 0x00, 0x80, 0x0D, 0x00, 0x00,
                    0x00}) {
    expected.push_back(b);
  }
  EXPECT_EQ(writer.finish(), expected);
}

TEST(FixtureWriter, WritesTheFolder) {
  IndexFixture fixture;
  fixture.schema_json("[" + text_field_json("body") + "]")
      .opstamp(9)
      .payload("note")
      .add_segment(SegmentFixture("a37e07e7377e48b28f7c647dbfe03ed9", 10).with_file(".store", bytes_of("S")))
      .add_segment(SegmentFixture("0000000000000000000000000000000b", 4)
                       .with_deletes(3, 12)
                       .with_file(".0.del", {})
                       .with_composite(".term", CompositeFileWriter().add_section(0, "t")));
  fixture.write();
  EXPECT_EQ(file_text(fixture.path() / "meta.json"),
            R"({"index_settings":{"docstore_compression":"lz4","docstore_blocksize":16384},"segments":[)"
            R"({"segment_id":"a37e07e7377e48b28f7c647dbfe03ed9","max_doc":10,"deletes":null},)"
            R"({"segment_id":"0000000000000000000000000000000b","max_doc":4,"deletes":{"num_deleted_docs":3,"opstamp":12}}],)"
            R"("schema":[{"name":"body","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,)"
            R"("tokenizer":"default"},"stored":true,"fast":false}}],"opstamp":9,"payload":"note"})");
  // The list is sorted by name, so the segment added second comes first, unlike in meta.json.
  EXPECT_EQ(file_text(fixture.path() / ".managed.json"),
            "[\"0000000000000000000000000000000b.0.del\",\"0000000000000000000000000000000b.term\","
            "\"a37e07e7377e48b28f7c647dbfe03ed9.store\"]\n");
  // Checks only that write() appended the footer; its layout is pinned by the FooterBytes test.
  const std::vector<uint8_t> store = footer_bytes(bytes_of("S"));
  EXPECT_EQ(file_text(fixture.path() / "a37e07e7377e48b28f7c647dbfe03ed9.store"), std::string(store.begin(), store.end()));
  EXPECT_EQ(SegmentFixture("x", 1).with_deletes(1, 12).deletes_extension(), ".12.del");

  // Comes last because it ruins meta.json. No newline follows the closing brace, so -1 hits the
  // brace itself.
  fixture.corrupt_file("meta.json", -1);
  // 0x7D ^ 0xFF is the int 0x82; without the cast it would not equal a negative char where char is
  // signed.
  EXPECT_EQ(file_text(fixture.path() / "meta.json").back(), static_cast<char>('}' ^ 0xFF));
}

}  // namespace
}  // namespace trovex::testing
