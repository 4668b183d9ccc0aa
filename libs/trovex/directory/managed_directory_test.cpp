/*
 * Runs ManagedDirectory over a real MmapDirectory in fixture folders and checks both what its
 * methods return and what lands on disk. Tests plant files with the fixture, bypassing the
 * wrapper, or write through the wrapper and read the result with file_text(), so list and footer
 * bytes are compared as stored. A planted list file must be in place before wrap(), since the list
 * is read at that moment. CountingDirectory sits between the two layers where a test needs the
 * number of folder syncs.
 */
#include "trovex/directory/managed_directory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "trovex/directory/mmap_directory.h"
#include "trovex/testing/index_fixture.h"

namespace trovex {
namespace {

using testing::IndexFixture;

std::string text_of(const ByteSource& source) {
  auto bytes = source.read_range(0, source.len());
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->len());
}

// Reads straight from disk, so a footer that open_read() would strip stays visible. A missing file
// gives an empty string.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An MmapDirectory that counts folder syncs.
class CountingDirectory final : public Directory {
 public:
  CountingDirectory(MmapDirectory inner, std::shared_ptr<std::atomic<int>> syncs)
      : inner_(std::move(inner)), syncs_(std::move(syncs)) {}
  // The copy shares the counter, so syncs made through clones are counted as well.
  std::unique_ptr<Directory> clone_boxed() const override { return std::make_unique<CountingDirectory>(*this); }
  std::string debug() const override { return inner_.debug(); }
  DirResult<std::shared_ptr<const ByteSource>, OpenReadError> open_byte_source(
      const std::filesystem::path& p) const override {
    return inner_.open_byte_source(p);
  }
  DirResult<FileSlice, OpenReadError> open_read(const std::filesystem::path& p) const override {
    return inner_.open_read(p);
  }
  DirResult<Unit, DeleteFileError> delete_file(const std::filesystem::path& p) const override {
    return inner_.delete_file(p);
  }
  DirResult<bool, OpenReadError> exists(const std::filesystem::path& p) const override { return inner_.exists(p); }
  DirResult<std::unique_ptr<BufferedWriter>, OpenWriteError> open_write(const std::filesystem::path& p) const override {
    return inner_.open_write(p);
  }
  DirResult<OwnedBytes, OpenReadError> read_whole_file(const std::filesystem::path& p) const override {
    return inner_.read_whole_file(p);
  }
  IoStatus atomic_write(const std::filesystem::path& p, std::span<const uint8_t> b) const override {
    return inner_.atomic_write(p, b);
  }
  IoStatus sync_folder() const override {
    ++*syncs_;
    return inner_.sync_folder();
  }
  DirResult<LockFileGuard, LockFileError> acquire_lockfile(const LockSpec& l) const override {
    return inner_.acquire_lockfile(l);
  }
  Result<WatchRegistration> watch(MetaChangeCallback c) const override { return inner_.watch(std::move(c)); }

 private:
  MmapDirectory inner_;
  // Shared with the test, which keeps its own pointer after the directory has been moved into the
  // wrapper.
  std::shared_ptr<std::atomic<int>> syncs_;
};

Result<ManagedDirectory> wrap(const std::filesystem::path& path) {
  auto mmap = MmapDirectory::open(path);
  EXPECT_TRUE(mmap.ok());
  return ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(mmap).value()));
}

TEST(ManagedDirectory, ReadsTheManagedList) {
  struct Case {
    std::string content;
    std::set<std::string> paths;
  };
  // The second list is out of order and has white space around it. In the third, the lone byte FF
  // becomes EF BF BD, the UTF-8 form of U+FFFD.
  const Case cases[] = {
      {"[]", {}},
      {" \n[\"b.idx\",\"a.idx\"]\n", {"a.idx", "b.idx"}},
      // Invalid UTF-8 is replaced, not refused.
      {"[\"x\xFF.idx\"]", {"x\xEF\xBF\xBD.idx"}},
  };
  for (const Case& c : cases) {
    IndexFixture fixture;
    fixture.write_text(".managed.json", c.content);
    auto managed = wrap(fixture.path());
    ASSERT_TRUE(managed.ok()) << c.content;
    EXPECT_EQ(managed->managed_paths(), c.paths);
  }
  // No list file at all is a valid start, unlike the existing but empty file in the next test.
  IndexFixture missing;
  auto managed = wrap(missing.path());
  ASSERT_TRUE(managed.ok());
  EXPECT_TRUE(managed->managed_paths().empty());
}

TEST(ManagedDirectory, DamagedListIsDataCorruption) {
  // In turn: a root that is no array, text after the array, an element that is no string, and an
  // empty file.
  for (std::string content : {"{}", "[\"a\"] x", "[1]", ""}) {
    IndexFixture fixture;
    fixture.write_text(".managed.json", content);
    auto managed = wrap(fixture.path());
    ASSERT_FALSE(managed.ok()) << content;
    ASSERT_EQ(managed.error().kind(), EngineErrorKind::DataCorruption);
    const DataCorruption& corruption = managed.error().data_corruption();
    EXPECT_EQ(corruption.filepath, std::filesystem::path(".managed.json"));
    // rfind with position 0 can match at the start alone, so this is a prefix test. The parser's
    // own words between prefix and ending are left open.
    EXPECT_EQ(corruption.comment.rfind("Managed file cannot be deserialized: ", 0), 0u) << corruption.comment;
    EXPECT_TRUE(corruption.comment.ends_with(". ")) << corruption.comment;
  }
}

TEST(ManagedDirectory, RegistrationStoresTheListOnceAndSyncsFirstTime) {
  IndexFixture fixture;
  auto syncs = std::make_shared<std::atomic<int>>(0);
  auto managed =
      ManagedDirectory::wrap(std::make_unique<CountingDirectory>(*MmapDirectory::open(fixture.path()), syncs));
  ASSERT_TRUE(managed.ok());
  // A leading dot returns before the list is touched, so not even an empty list file appears.
  ASSERT_TRUE(managed->register_managed_file(".trovex-meta.lock").ok());
  EXPECT_FALSE(std::filesystem::exists(fixture.path() / ".managed.json"));

  // The list grows from 0 to 1 entry, which triggers the one sync. The repeated path changes
  // nothing, and the third call takes the list to 2 entries, stored without a sync.
  ASSERT_TRUE(managed->register_managed_file("b.idx").ok());
  EXPECT_EQ(*syncs, 1);
  ASSERT_TRUE(managed->register_managed_file("b.idx").ok());
  ASSERT_TRUE(managed->register_managed_file("a\"q.idx").ok());
  EXPECT_EQ(*syncs, 1);
  // The set sorts the paths, so the one registered last comes first, with its quote escaped.
  EXPECT_EQ(file_text(fixture.path() / ".managed.json"), "[\"a\\\"q.idx\",\"b.idx\"]\n");

  // A copy shares the list; a new wrap reads it back.
  ManagedDirectory copy = *managed;
  ASSERT_TRUE(copy.register_managed_file("c.idx").ok());
  // b.idx, a"q.idx and c.idx: the path added through the copy is seen by the original.
  EXPECT_EQ(managed->managed_paths().size(), 3u);
  auto reread = wrap(fixture.path());
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ(reread->managed_paths(), (std::set<std::string>{"a\"q.idx", "b.idx", "c.idx"}));
}

TEST(ManagedDirectory, OpenWriteAppendsAFooterThatOpenReadStrips) {
  IndexFixture fixture;
  auto managed = wrap(fixture.path());
  ASSERT_TRUE(managed.ok());
  auto writer = managed->open_write("seg.idx");
  ASSERT_TRUE(writer.ok());
  const std::vector<uint8_t> body = testing::bytes_of("123456789");
  ASSERT_TRUE((*writer)->write_all(body).ok());
  // The footer is written at this point, so the file cannot be read back through the wrapper any
  // earlier.
  ASSERT_TRUE((*writer)->finish().ok());
  EXPECT_EQ(managed->managed_paths(), std::set<std::string>{"seg.idx"});

  // The same bytes as the fixture writer's, whose footer is built by hand from the format.
  const std::string on_disk = file_text(fixture.path() / "seg.idx");
  // The fixture uses its default version fields while the writer used engine_version(), so the two
  // must be changed together.
  const std::vector<uint8_t> expected = testing::footer_bytes(body);
  EXPECT_EQ(on_disk, std::string(expected.begin(), expected.end()));

  auto read = managed->open_read("seg.idx");
  ASSERT_TRUE(read.ok()) << read.error().debug();
  EXPECT_EQ(text_of(*read), "123456789");
  auto source = managed->open_byte_source("seg.idx");
  ASSERT_TRUE(source.ok());
  EXPECT_EQ(text_of(**source), "123456789");
}

TEST(ManagedDirectory, FormatCheckOnOpenRead) {
  IndexFixture fixture;
  const std::vector<uint8_t> body = testing::bytes_of("payload");
  const auto version = [](uint32_t major, uint32_t minor, uint32_t format) {
    testing::FooterFields fields;
    fields.major = major;
    fields.minor = minor;
    fields.index_format_version = format;
    return fields;
  };
  // Covers the accepted range 4 to 7 and its nearest neighbours 3 and 8.
  for (uint32_t format : {3u, 4u, 5u, 6u, 7u, 8u}) {
    fixture.write_file("f" + std::to_string(format) + ".idx", testing::footer_bytes(body, version(0, 25, format)));
  }
  fixture.write_file("major1.idx", testing::footer_bytes(body, version(1, 25, 7)));
  testing::FooterFields wrong_crc;
  // A wrong CRC must not stop open_read(), which parses the value without comparing it.
  wrong_crc.crc = 12345;
  fixture.write_file("badcrc.idx", testing::footer_bytes(body, wrong_crc));
  fixture.write_file("f9.idx", testing::footer_bytes(body, version(0, 26, 9)));
  fixture.write_text("meta.json", "{}");
  auto managed = wrap(fixture.path());
  ASSERT_TRUE(managed.ok());

  for (const char* name : {"f4.idx", "f5.idx", "f6.idx", "f7.idx", "major1.idx", "badcrc.idx"}) {
    auto read = managed->open_read(name);
    ASSERT_TRUE(read.ok()) << name;
    EXPECT_EQ(text_of(*read), "payload");
  }
  for (const char* name : {"f3.idx", "f8.idx"}) {
    auto read = managed->open_read(name);
    ASSERT_FALSE(read.ok()) << name;
    EXPECT_EQ(read.error().kind, OpenReadError::Kind::IncompatibleIndex);
  }
  // The advice is built from the footer's own version: 0.26 with format 9 gives "0.26.x" in the
  // text.
  auto nine = managed->open_read("f9.idx");
  ASSERT_FALSE(nine.ok());
  EXPECT_EQ(EngineError::open_read(nine.error()).display().find(
                "Library version: 7, index version: 9. Change trovex to a version compatible with index format 9 "
                "(e.g. 0.26.x) and rebuild your project.") != std::string::npos,
            true)
      << EngineError::open_read(nine.error()).display();

  // meta.json has no footer: read whole, never through open_read.
  auto meta = managed->open_read("meta.json");
  ASSERT_FALSE(meta.ok());
  ASSERT_EQ(meta.error().kind, OpenReadError::Kind::IoError);
  EXPECT_EQ(meta.error().filepath, "meta.json");
  // The file holds 2 bytes, fewer than the 4 of a single u32, so the footer split ends with
  // UnexpectedEof and the wrapper adds the path.
  EXPECT_EQ(meta.error().io_error->kind(), IoErrorKind::UnexpectedEof);
  auto whole = managed->read_whole_file("meta.json");
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(text_of(*whole), "{}");
}

TEST(ManagedDirectory, DebugFormNamesTheInnerDirectoryAndList) {
  IndexFixture fixture;
  fixture.write_text(".managed.json", "[\"a.idx\"]");
  auto managed = wrap(fixture.path());
  ASSERT_TRUE(managed.ok());
  // MmapDirectory keeps the resolved path, so a fixture folder reached through a symbolic link
  // would not match under its plain name.
  const std::string root = std::filesystem::canonical(fixture.path()).string();
  EXPECT_EQ(managed->debug(), "ManagedDirectory { directory: MmapDirectory(\"" + root +
                                  "\"), meta_informations: RwLock { data: MetaInformation { managed_paths: "
                                  "{\"a.idx\"} } } }");
}

}  // namespace
}  // namespace trovex
