/*
 * Checks the metadata reader at three levels: the parser on text in memory, read_meta_file on a
 * real folder, and the registry alone. The parser tests build their JSON from shared pieces and
 * run tables of cases, accepted texts with the values they must give and refused texts with a
 * fragment of the error. The folder tests fix the exact error and log wording, so a change to a
 * message in the reader shows up here.
 */
#include "trovex/index/index_meta.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "trovex-common/debug_text.h"
#include "trovex-common/engine_log.h"
#include "trovex/directory/mmap_directory.h"
#include "trovex/testing/index_fixture.h"

namespace trovex {
namespace {

using testing::IndexFixture;
using testing::text_field_json;

const std::string kId = "a37e07e7377e48b28f7c647dbfe03ed9";
const std::string kSchema = "[" + text_field_json("title") + "," + text_field_json("body", "en_stem") + "]";

// Builds a complete file with opstamp 5. The rest goes in just before the closing brace, so it
// must bring its own leading comma, as in ,"payload":null.
std::string meta_with(const std::string& segments, const std::string& rest = "") {
  return "{\"segments\":" + segments + ",\"schema\":" + kSchema + ",\"opstamp\":5" + rest + "}";
}

JsonResult<TrackedIndexMeta> parse(const std::string& text) {
  // This registry dies on return while the result lives on. That works because each SegmentMeta
  // shares ownership of its record and holds no reference to the registry.
  SegmentMetaRegistry registry;
  return tracked_index_meta_deserialize(text, registry);
}

TEST(IndexMeta, ReadsThePlainFile) {
  SegmentMetaRegistry registry;
  auto meta = tracked_index_meta_deserialize(
      meta_with("[{\"segment_id\":\"" + kId + "\",\"max_doc\":10,\"deletes\":{\"num_deleted_docs\":3,\"opstamp\":12}}]",
                ",\"index_settings\":{\"docstore_compression\":\"none\",\"docstore_blocksize\":7,"
                "\"docstore_compress_dedicated_thread\":false},\"payload\":\"hello\""),
      registry);
  ASSERT_TRUE(meta.ok()) << meta.error().debug();
  ASSERT_EQ(meta.value().segments.size(), 1u);
  const SegmentMeta& segment = meta.value().segments[0];
  EXPECT_EQ(segment.segment_id().uuid_string(), kId);
  EXPECT_EQ(segment.max_doc(), 10u);
  EXPECT_EQ(segment.num_deleted_docs(), 3u);
  EXPECT_TRUE(segment.has_deletes());
  EXPECT_EQ(segment.delete_opstamp(), 12u);
  // The name takes the deletion opstamp, 12, not the number of deleted documents, 3, nor the
  // index's opstamp, 5.
  EXPECT_EQ(segment_relative_path(segment, SegmentFileKind::Delete), kId + ".12.del");
  EXPECT_EQ(meta.value().schema.num_fields(), 2u);
  EXPECT_EQ(meta.value().schema.entries()[1].name, "body");
  EXPECT_EQ(meta.value().opstamp, 5u);
  EXPECT_EQ(meta.value().index_settings, (IndexSettings{DocStoreCompression::None, false, 7}));
  EXPECT_EQ(meta.value().payload, "hello");
  // The one entry is live because meta still holds the segment.
  EXPECT_EQ(registry.live().size(), 1u);
}

TEST(IndexMeta, DefaultsAndOptionalValues) {
  const IndexSettings defaults{DocStoreCompression::Lz4, true, 16384};
  // Each case has exactly one segment, with one document and no deleted ones; the loop relies on
  // this and compares only what varies.
  struct Case {
    std::string text;
    IndexSettings settings;
    std::optional<std::string> payload;
    std::optional<uint64_t> delete_opstamp;
  };
  const std::string seg = "[{\"segment_id\":\"" + kId + "\",\"max_doc\":1}]";
  // An explicit null for deletes must give the same result as leaving the key out, as in seg.
  const std::string seg_null = "[{\"segment_id\":\"" + kId + "\",\"max_doc\":1,\"deletes\":null}]";
  // A deletes record that counts 0 documents: has_deletes is false, yet the opstamp 4 is still
  // reported and used in the file name.
  const std::string seg_zero =
      "[{\"segment_id\":\"" + kId + "\",\"max_doc\":1,\"deletes\":{\"num_deleted_docs\":0,\"opstamp\":4}}]";
  // The settings cases cover a missing key, an empty object, part of an object and short arrays;
  // whatever is not given must fall back to its default.
  const Case cases[] = {
      {meta_with(seg), defaults, std::nullopt, std::nullopt},
      {meta_with(seg_null, ",\"index_settings\":{},\"payload\":null"), defaults, std::nullopt, std::nullopt},
      {meta_with(seg, ",\"index_settings\":{\"docstore_compression\":\"none\"}"),
       {DocStoreCompression::None, true, 16384}, std::nullopt, std::nullopt},
      {meta_with(seg_zero, ",\"index_settings\":[\"none\",false]"), {DocStoreCompression::None, false, 16384},
       std::nullopt, 4},
      {meta_with(seg, ",\"index_settings\":[]"), defaults, std::nullopt, std::nullopt},
      // Keys in another order, unknown keys anywhere.
      {"{\"x\":[1,{\"y\":null}],\"opstamp\":5,\"payload\":\" p \\\"q\\\" \",\"schema\":" + kSchema +
           ",\"segments\":[{\"extra\":true,\"max_doc\":1,\"segment_id\":\"" + kId +
           "\"}],\"index_settings\":{\"z\":{},\"docstore_blocksize\":1}}",
       {DocStoreCompression::Lz4, true, 1}, std::string(" p \"q\" "), std::nullopt},
      // Array forms of the records.
      {"[[[\"" + kId + "\",1,null]],[\"lz4\"]," + kSchema + ",5,null]", defaults, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto meta = parse(c.text);
    ASSERT_TRUE(meta.ok()) << c.text << "\n" << meta.error().debug();
    EXPECT_EQ(meta.value().index_settings, c.settings) << c.text;
    EXPECT_EQ(meta.value().payload, c.payload) << c.text;
    ASSERT_EQ(meta.value().segments.size(), 1u);
    EXPECT_EQ(meta.value().segments[0].delete_opstamp(), c.delete_opstamp) << c.text;
    EXPECT_FALSE(meta.value().segments[0].has_deletes());
    // A case without a deletes record expects opstamp 0, so its path ends in ".0.del"; the case
    // with opstamp 4 expects ".4.del".
    EXPECT_EQ(meta.value().segments[0].relative_path(SegmentFileKind::Delete),
              kId + "." + std::to_string(c.delete_opstamp.value_or(0)) + ".del");
  }
}

TEST(IndexMeta, RefusedFiles) {
  const std::string seg = "[{\"segment_id\":\"" + kId + "\",\"max_doc\":1}]";
  // Pairs of a text and a fragment its error message must contain. The first repeats opstamp,
  // which meta_with has already written. The value 4294967296 is 2 to the 32nd, one more than
  // max_doc can hold, and 1.5 and 1e2 show that an opstamp must be written as an integer, even
  // where the value is whole. In the settings array, four values are one too many. The last text
  // nests 129 arrays and must end in an error, not in unbounded recursion.
  const std::pair<std::string, std::string> cases[] = {
      {meta_with(seg, ",\"opstamp\":6"), "duplicate field `opstamp`"},
      {meta_with("[{\"segment_id\":\"" + kId + "\",\"max_doc\":4294967296}]"), "invalid value: integer `4294967296`"},
      {meta_with("[{\"segment_id\":\"" + kId + "\",\"max_doc\":-1}]"), "invalid value: integer `-1`"},
      {"{\"segments\":[],\"schema\":[],\"opstamp\":1.5}", "invalid type: floating point `1.5`"},
      {"{\"segments\":[],\"schema\":[],\"opstamp\":1e2}", "invalid type: floating point"},
      {"{\"segments\":[],\"schema\":[],\"opstamp\":1} x", "trailing characters"},
      {"\xEF\xBB\xBF{\"segments\":[],\"schema\":[],\"opstamp\":1}", ""},
      {"{\"segments\":[],\"schema\":[]}", "missing field `opstamp`"},
      {"{\"schema\":[],\"opstamp\":1}", "missing field `segments`"},
      {"{\"segments\":[{\"max_doc\":1}],\"schema\":[],\"opstamp\":1}", "missing field `segment_id`"},
      {"{\"segments\":[{\"segment_id\":\"xyz\",\"max_doc\":1}],\"schema\":[],\"opstamp\":1}", "invalid length"},
      {"{\"segments\":[],\"schema\":[],\"opstamp\":1,\"index_settings\":{\"docstore_compression\":\"zstd\"}}",
       "unsupported variant `zstd`, please enable Trovex's `zstd-compression` feature"},
      {"{\"segments\":[],\"schema\":[],\"opstamp\":1,\"index_settings\":{\"docstore_compression\":\"zstd(3)\"}}",
       "unsupported variant `zstd`, please enable Trovex's `zstd-compression` feature"},
      {"{\"segments\":[],\"schema\":[],\"opstamp\":1,\"index_settings\":{\"docstore_compression\":\"LZ4\"}}",
       "unknown variant `LZ4`, expected `none` or `lz4`"},
      {"{\"segments\":[],\"schema\":[],\"opstamp\":1,\"index_settings\":[\"lz4\",true,1,2]}", "invalid length 4"},
      {"[[],{},[],1]", "invalid length 4, expected struct UntrackedIndexMeta with 5 elements"},
      {"{\"segments\":{},\"schema\":[],\"opstamp\":1}", "invalid type: map"},
      {"{\"segments\":[5],\"schema\":[],\"opstamp\":1}", "struct InnerSegmentMeta"},
      {"{\"segments\":[{\"segment_id\":\"" + kId + "\",\"max_doc\":1,\"deletes\":7}],\"schema\":[],\"opstamp\":1}",
       "struct DeleteMeta"},
      {"{\"segments\":[],\"schema\":[],\"opstamp\":1,\"index_settings\":true}", "struct IndexSettings"},
      {"{\"segments\":[],\"schema\":[],\"opstamp\":1,\"payload\":3}", "invalid type: integer `3`"},
      {"{\"segments\":[],\"schema\":[" + text_field_json("a") + "," + text_field_json("a") + "],\"opstamp\":1}", "a"},
      {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded"},
  };
  for (const auto& [text, fragment] : cases) {
    // A new registry for each case, so entries from one text cannot affect the check on the next.
    SegmentMetaRegistry registry;
    auto meta = tracked_index_meta_deserialize(text, registry);
    ASSERT_FALSE(meta.ok()) << text;
    // Looks for the fragment in the message alone, without line and column;
    // ReportsCorruptionWithTheContent checks the position.
    EXPECT_NE(meta.error().message.find(fragment), std::string::npos) << text << "\n" << meta.error().debug();
    EXPECT_TRUE(registry.live().empty());
  }
}

TEST(ReadMetaFile, ReportsCorruptionWithTheContent) {
  IndexFixture fixture;
  auto dir = MmapDirectory::open(fixture.path());
  ASSERT_TRUE(dir.ok());
  SegmentMetaRegistry registry;

  // The folder exists but nothing has been written to it yet, so this must be a read error for a
  // missing file and not data corruption.
  auto missing = read_meta_file(*dir, registry);
  ASSERT_FALSE(missing.ok());
  ASSERT_EQ(missing.error().kind(), EngineErrorKind::OpenReadError);
  EXPECT_EQ(missing.error().open_read_error().kind, OpenReadError::Kind::FileDoesNotExist);

  const std::string text = "{\"segments\":[],\n\"schema\":[],\"opstamp\":1,\"opstamp\":2}";
  fixture.write_text("meta.json", text);
  auto duplicate = read_meta_file(*dir, registry);
  ASSERT_FALSE(duplicate.ok());
  ASSERT_EQ(duplicate.error().kind(), EngineErrorKind::DataCorruption);
  EXPECT_EQ(duplicate.error().data_corruption().filepath, std::filesystem::path("meta.json"));
  // The whole comment is compared, and the content appears in its quoted debug form, with
  // debug_quote producing the expected part too.
  EXPECT_EQ(duplicate.error().data_corruption().comment,
            "Meta file cannot be deserialized. Error(\"duplicate field `opstamp`\", line: 2, column: 33). Content: " +
                debug_quote(text));
}

TEST(ReadMetaFile, InvalidUtf8IsLoggedAndRefused) {
  IndexFixture fixture;
  // The byte FF never occurs in valid UTF-8. The JSON around it is otherwise well formed, so the
  // encoding alone causes the refusal.
  fixture.write_text("meta.json", "{\"segments\":[],\"schema\":[],\"opstamp\":1,\"payload\":\"\xFF\"}");
  auto dir = MmapDirectory::open(fixture.path());
  ASSERT_TRUE(dir.ok());
  std::mutex mutex;
  std::vector<std::string> lines;
  // The sink is shared by the whole process and this one refers to local variables, so it must be
  // taken out again before they go out of scope.
  LogSink previous = set_log_sink([&](LogLevel level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mutex);
    lines.push_back(std::string(log_level_name(level)) + " " + std::string(target) + " " + std::string(message));
  });
  SegmentMetaRegistry registry;
  auto meta = read_meta_file(*dir, registry);
  // Put back before the first assertion on the result: a failing ASSERT leaves the function at
  // once and would skip a later restore.
  set_log_sink(std::move(previous));
  ASSERT_FALSE(meta.ok());
  ASSERT_EQ(meta.error().kind(), EngineErrorKind::DataCorruption);
  EXPECT_EQ(meta.error().data_corruption().comment, "Meta file does not contain valid utf8 file.");
  // Comparing the whole list also proves that the failure is logged exactly once.
  EXPECT_EQ(lines, std::vector<std::string>{"ERROR trovex::index::index Meta data is not valid utf8."});
}

TEST(SegmentMetaRegistry, ListsTheMetasStillHeld) {
  SegmentMetaRegistry registry;
  // Both metas use this id on purpose; they are told apart by max_doc, 3 for the one kept and 4
  // for the one dropped.
  const SegmentId id = *SegmentId::parse(kId);
  SegmentMeta kept = registry.track(InnerSegmentMeta{id, 3, std::nullopt});
  { SegmentMeta dropped = registry.track(InnerSegmentMeta{id, 4, std::nullopt}); }
  // A copy shares the record and adds no entry, so the list must hold one meta and not two.
  SegmentMeta copy = kept;
  const std::vector<SegmentMeta> live = registry.live();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].max_doc(), 3u);
}

}  // namespace
}  // namespace trovex
