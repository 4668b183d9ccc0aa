/*
 * Tests an index as its users see it, on folders that IndexFixture builds: describe the contents,
 * write them, open the folder, then read through the index. The first test follows a segment from
 * meta.json down to the bytes of its files. The others damage, remove or replace files, some
 * before opening and some after, to show which step reports the problem and what an open index
 * keeps. The last one covers the sharing of tokenizers between copies.
 */
#include "trovex/index/index.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "trovex/directory/composite_file.h"
#include "trovex/testing/index_fixture.h"

namespace trovex {
namespace {

using testing::bytes_of;
using testing::CompositeFileWriter;
using testing::IndexFixture;
using testing::SegmentFixture;
using testing::text_field_json;

// Ids in their plain form of 32 hex digits, which is also how component file names begin.
const std::string kFirst = "a37e07e7377e48b28f7c647dbfe03ed9";
const std::string kSecond = "0123456789abcdef0123456789abcdef";

std::string text_of(const FileSlice& slice) {
  auto bytes = slice.read_all();
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->len());
}

TEST(Index, OpensAFixtureFolder) {
  IndexFixture fixture;
  // The parts must agree with each other: with_deletes gives 3 documents and opstamp 12, and the
  // deletion file is therefore added as ".12.del". The id appears with dashes and without; the
  // paths checked below use the plain form.
  fixture.schema_json("[" + text_field_json("title") + "," + text_field_json("body", "en_stem") + "]")
      .add_segment(SegmentFixture("a37e07e7-377e-48b2-8f7c-647dbfe03ed9", 10, kFirst)
                       .with_deletes(3, 12)
                       .with_composite(".term", CompositeFileWriter().add_section(1, "terms of body"))
                       .with_file(".12.del", bytes_of("deleted")));
  fixture.write();

  auto index = Index::open_in_dir(fixture.path());
  ASSERT_TRUE(index.ok()) << index.error().display();
  EXPECT_EQ(index->schema().num_fields(), 2u);
  EXPECT_EQ(index->settings(), IndexSettings{});
  EXPECT_TRUE(index->executor().is_single_thread());
  // The two files added above, ".term" and ".12.del".
  EXPECT_EQ(index->directory().managed_paths().size(), 2u);

  auto segments = index->read_meta_file();
  ASSERT_TRUE(segments.ok());
  ASSERT_EQ(segments->size(), 1u);
  // The segment carries its own copy of the index handle, so the files below are opened through
  // segment.index() and not through the variable index.
  const Segment segment = index->segment((*segments)[0]);
  // The debug form shows only the first 8 hex digits of the id.
  EXPECT_EQ(segment.id().debug(), "Seg(a37e07e7)");
  EXPECT_EQ(segment.relative_path(SegmentFileKind::Delete), kFirst + ".12.del");

  // The segment's files open through the index's directory with their footers removed.
  auto deletes = segment.index().directory().open_read(segment.relative_path(SegmentFileKind::Delete));
  ASSERT_TRUE(deletes.ok());
  EXPECT_EQ(text_of(*deletes), "deleted");
  auto terms = segment.index().directory().open_read(segment.relative_path(SegmentFileKind::Terms));
  ASSERT_TRUE(terms.ok());
  auto composite = CompositeFile::open(*terms);
  ASSERT_TRUE(composite.ok());
  // Section 1 is the one the fixture wrote, so this reads through both layers, the file's footer
  // and the composite layout.
  EXPECT_EQ(text_of(*composite->section(1)), "terms of body");

}

TEST(Index, DamagedSegmentFileIsAnErrorNamingIt) {
  struct Case {
    const char* what;
    std::function<void(const IndexFixture&, const std::string&)> damage;
    IoErrorKind kind;
  };
  // The file cut to 6 bytes must be reported as ending too early, while the two with altered bytes
  // keep their length and must be reported as invalid data.
  const Case cases[] = {
      {"cut to 6 bytes", [](const IndexFixture& f, const std::string& name) { f.truncate_file(name, 6); },
       IoErrorKind::UnexpectedEof},
      {"magic flipped", [](const IndexFixture& f, const std::string& name) { f.corrupt_file(name, -1); },
       IoErrorKind::InvalidData},
      {"footer JSON damaged", [](const IndexFixture& f, const std::string& name) { f.corrupt_file(name, -9); },
       IoErrorKind::InvalidData},
  };
  for (const Case& c : cases) {
    IndexFixture fixture;
    fixture.add_segment(SegmentFixture(kFirst, 1).with_file(".idx", bytes_of("postings")));
    fixture.write();
    auto index = Index::open_in_dir(fixture.path());
    ASSERT_TRUE(index.ok());
    // Done after opening, so that the index itself is sound and the error can come only from
    // open_read on this one file.
    c.damage(fixture, kFirst + ".idx");
    auto read = index->directory().open_read(kFirst + ".idx");
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_EQ(read.error().kind, OpenReadError::Kind::IoError) << c.what;
    EXPECT_EQ(read.error().filepath, kFirst + ".idx");
    EXPECT_EQ(read.error().io_error->kind(), c.kind) << c.what << ": " << read.error().debug();
  }
}

// The steps build on one fixture and must keep their order: each one gets past the failure before
// it and meets the next.
TEST(Index, OpeningFailures) {
  IndexFixture fixture;
  auto missing_folder = Index::open_in_dir(fixture.path() / "nope");
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_EQ(missing_folder.error().kind(), EngineErrorKind::OpenDirectoryError);

  // The folder exists but is still empty. A missing managed list is no error, so opening gets as
  // far as meta.json and fails there.
  auto no_meta = Index::open_in_dir(fixture.path());
  ASSERT_FALSE(no_meta.ok());
  ASSERT_EQ(no_meta.error().kind(), EngineErrorKind::OpenReadError);
  EXPECT_EQ(no_meta.error().open_read_error().debug(), "FileDoesNotExist(\"meta.json\")");

  fixture.write();
  // An object is not an acceptable managed list. The list is read before meta.json, so the error
  // is about the list although meta.json is intact.
  fixture.write_text(".managed.json", "{}");
  auto bad_list = Index::open_in_dir(fixture.path());
  ASSERT_FALSE(bad_list.ok());
  EXPECT_EQ(bad_list.error().kind(), EngineErrorKind::DataCorruption);

  // Without this, opening would stop at the list again and never reach the damaged meta.json.
  fixture.remove_file(".managed.json");
  fixture.corrupt_file("meta.json", -1);
  auto bad_meta = Index::open_in_dir(fixture.path());
  ASSERT_FALSE(bad_meta.ok());
  EXPECT_EQ(bad_meta.error().kind(), EngineErrorKind::DataCorruption);
}

// A folder without a managed list opens with an empty one, and an index without segments is valid.
TEST(Index, OpensWithoutManagedListOrSegments) {
  IndexFixture fixture;
  fixture.without_managed_list().write();
  auto index = Index::open_in_dir(fixture.path());
  ASSERT_TRUE(index.ok()) << index.error().display();
  EXPECT_TRUE(index->directory().managed_paths().empty());
  auto segments = index->read_meta_file();
  ASSERT_TRUE(segments.ok());
  EXPECT_TRUE(segments->empty());
}

TEST(Index, RereadsSegmentsButKeepsItsSchema) {
  IndexFixture fixture;
  fixture.schema_json("[" + text_field_json("title") + "]").add_segment(SegmentFixture(kFirst, 1));
  fixture.write();
  auto index = Index::open_in_dir(fixture.path());
  ASSERT_TRUE(index.ok());

  // Never written to disk; it only supplies the text of a meta.json with two fields and two
  // segments, which then replaces the file under the open index.
  IndexFixture changed;
  changed.schema_json("[" + text_field_json("a") + "," + text_field_json("b") + "]")
      .add_segment(SegmentFixture(kFirst, 1))
      .add_segment(SegmentFixture(kSecond, 2));
  fixture.write_text("meta.json", changed.meta_json());
  auto segments = index->read_meta_file();
  ASSERT_TRUE(segments.ok());
  ASSERT_EQ(segments->size(), 2u);
  EXPECT_EQ((*segments)[1].segment_id().uuid_string(), kSecond);
  // The file now has two fields, but the schema was fixed at opening and still has one.
  EXPECT_EQ(index->schema().num_fields(), 1u);
  // The vector above holds two metas, so at least two are live; the bound leaves room for other
  // holders.
  EXPECT_GE(index->segment_registry()->live().size(), 2u);

  fixture.write_text("meta.json", "not json");
  EXPECT_FALSE(index->read_meta_file().ok());
  EXPECT_EQ(index->schema().num_fields(), 1u);  // the index itself stays usable
}

TEST(Index, TokenizerManagersAreSeparate) {
  IndexFixture fixture;
  fixture.write();
  auto index = Index::open_in_dir(fixture.path());
  ASSERT_TRUE(index.ok());
  for (const char* name : {"raw", "default", "en_stem", "whitespace"}) {
    EXPECT_TRUE(index->tokenizers().get(name).has_value()) << name;
    EXPECT_TRUE(index->fast_field_tokenizers().get(name).has_value()) << name;
  }
  TokenizerManager text_fields = index->tokenizers();  // copies share the registry
  // Registered through a copy after opening, yet the index must see it, and so must a copy of the
  // index made later. The fast-field manager has its own registry and must not.
  text_fields.register_tokenizer("custom", *index->tokenizers().get("raw"));
  EXPECT_TRUE(index->tokenizers().get("custom").has_value());
  EXPECT_FALSE(index->fast_field_tokenizers().get("custom").has_value());
  const Index copy = *index;
  EXPECT_TRUE(copy.tokenizers().get("custom").has_value());
}

}  // namespace
}  // namespace trovex
