/*
 * Checks how recordings are named, where they go by default, how a cut-off MP4 is shortened to a
 * playable length, and how the marker that names a recording is read and deleted. The repair tests
 * build small MP4s in memory with box, join and half, write them into a TempDir and compare the
 * length the repair returns with the length on disk. Box contents are filler, so the expected
 * values are sums of box sizes: payload plus an 8-byte header.
 */
#include "record/record_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/utf8.h"

namespace lumenark::record {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The folder's name holds the process id and the test's name, so test processes running side by
// side do not meet in it.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("record_files_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
    path_ = fs::canonical(path_);  // repairs refuse a path through a link, as TMPDIR may be
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Replaces the whole content and makes no folders: the parent must exist already.
void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds a box as a big-endian 32-bit size, four type characters and a payload of one repeated
// byte. The size counts the header too: a payload of 28 gives 36, stored as 0, 0, 0, 36.
Bytes box(const char* type, std::size_t payload, std::uint8_t fill = 0) {
  const auto size = static_cast<std::uint32_t>(payload + 8);
  Bytes b = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
             static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload, fill);
  return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Keeps the first half, header included, so the size field promises more than is there: half of a
// 48-byte moof is 24 bytes that still claim 48.
Bytes half(const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2)); }

// White space at both ends goes, Unicode spaces included, and so do repeated ".mp4" endings;
// ".MP4" stays. Separators and control characters inside become '-', and a name left empty gets
// the default. U+0085 is trimmed as white space, while U+009F is a control character and turns
// into '-'.
TEST(RecordNaming, StemTable) {
  const std::pair<const char*, const char*> cases[] = {
      {" Sunday.mp4.mp4 ", "Sunday"}, {"Sunday.MP4", "Sunday.MP4"}, {"a/b:c", "a-b-c"},
      {"", "Lumenark recording"},     {" \t ", "Lumenark recording"}, {"???", "---"},
      {"x\x7f" "y", "x-y"},          {"\xc2\x85" "z\xc2\xa0", "z"},  {"tab\there", "tab-here"},
      {"\xc2\x9f", "-"}, {"\xe2\x80\x83 Mass \xe3\x80\x80", "Mass"}};
  for (auto [name, stem] : cases) EXPECT_EQ(recording_stem(name), stem) << name;
}

// The counter starts at 2 and the first free name wins: with "Sunday" and "Sunday 2" taken the
// answer is "Sunday 3".
TEST(RecordNaming, CounterSkipsTakenNames) {
  TempDir dir;
  const std::string folder = dir.path().string();
  EXPECT_EQ(choose_recording_path(folder, "Sunday"), dir.file("Sunday.mp4"));
  write_file(dir.file("Sunday.mp4"), {});
  write_file(dir.file("Sunday 2.mp4"), {});
  EXPECT_EQ(choose_recording_path(folder, "Sunday"), dir.file("Sunday 3.mp4"));
}

// Folders are trimmed before the absolute check, as in start_recording. For the default, a known
// videos folder wins over home, and with neither there is no default.
TEST(RecordFolders, AbsoluteRuleAndDefaults) {
  EXPECT_TRUE(is_absolute_folder(utf8::trim_white_space("  /srv/Shows \n")));
  EXPECT_EQ(utf8::trim_white_space("  /srv/Shows \n"), "/srv/Shows");
  EXPECT_FALSE(is_absolute_folder(utf8::trim_white_space("Shows")));
  EXPECT_FALSE(is_absolute_folder(utf8::trim_white_space("   ")));

  shell::Paths paths;
  paths.home = "/home/ann";
  EXPECT_EQ(default_recording_folder(paths), "/home/ann/Movies/Lumenark");
  paths.videos = "/home/ann/Videos";
  EXPECT_EQ(default_recording_folder(paths), "/home/ann/Videos/Lumenark");
  EXPECT_FALSE(default_recording_folder(shell::Paths{}).has_value());
}

// The number of replacements is part of the rule: E9 before 'o' gives one U+FFFD, C0 80 gives two
// as C0 starts no character, and ED A0 80 gives three, one for each byte.
TEST(RecordFolders, DefaultFolderOfBytesThatAreNotUtf8IsTextWithReplacements) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"/home/ann/Vid\xE9os", "/home/ann/Vid" + fffd + "os/Lumenark"},   // Latin-1
      {"/home/ann/\xC0\x80", "/home/ann/" + fffd + fffd + "/Lumenark"},  // overlong NUL
      {"/home/ann/\xED\xA0\x80x", "/home/ann/" + fffd + fffd + fffd + "x/Lumenark"},  // a surrogate
      {"/home/ann/V\xC3\xAD" "deos", "/home/ann/V\xC3\xAD" "deos/Lumenark"},  // valid UTF-8 stays
  };
  for (const auto& [videos, expected] : cases) {
    shell::Paths paths;
    paths.videos = videos;
    const std::optional<std::string> folder = default_recording_folder(paths);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, expected);
    EXPECT_NO_THROW((void)shell::Json(*folder).dump());
  }
}

TEST(RecordFreeSpace, StatvfsAnswersForARealFolderAndNothingForAMissingOne) {
  EXPECT_TRUE(free_space_bytes(fs::temp_directory_path().string()).has_value());
  EXPECT_FALSE(free_space_bytes("/no/such/folder/anywhere").has_value());
  // The folder does not exist, so 42 can come from the provider alone. The former provider goes
  // back afterwards, or later tests in this process would see 42.
  auto previous = set_free_space_provider([](const std::string&) { return std::optional<std::uint64_t>(42); });
  EXPECT_EQ(free_space_bytes("/no/such/folder/anywhere"), 42u);
  set_free_space_provider(std::move(previous));
}

// What is kept ends after the last whole mdat, or after the moov when no mdat follows. A trailing
// moof is dropped even when whole, because its data is not there: 36 + 108 + 48 + 308 = 500 bytes
// stay and the last 48 go. A size of zero stops the walk, so that case ends at 144.
TEST(RecordRepair, CutsBackToTheLastWholePart) {
  const Bytes ftyp = box("ftyp", 28), moov = box("moov", 100), moof = box("moof", 40), mdat = box("mdat", 300, 7);
  struct Case {
    const char* what;
    Bytes file;
    std::size_t expected;
  } cases[] = {
      {"trailing whole moof", join({ftyp, moov, moof, mdat, moof}), 36 + 108 + 48 + 308},
      {"half an mdat", join({ftyp, moov, moof, mdat, moof, half(mdat)}), 36 + 108 + 48 + 308},
      {"half a moof", join({ftyp, moov, moof, mdat, half(moof)}), 36 + 108 + 48 + 308},
      {"clean end", join({ftyp, moov, moof, mdat, moof, mdat}), 36 + 108 + 2 * (48 + 308)},
      {"nothing after the moov", join({ftyp, moov, half(moof)}), 36 + 108},
      {"size zero box", join({ftyp, moov, Bytes{0, 0, 0, 0, 'm', 'd', 'a', 't', 1, 2}}), 36 + 108},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.file("cut.mp4");
    write_file(path, c.file);
    auto repaired = repair_unfinished_recording(path);
    ASSERT_TRUE(repaired.ok()) << c.what << ": " << repaired.message();
    EXPECT_EQ(*repaired, c.expected) << c.what;
    EXPECT_EQ(fs::file_size(path), c.expected) << c.what;
    // A second repair changes nothing.
    EXPECT_EQ(repair_unfinished_recording(path).value_or(0), c.expected) << c.what;
  }
}

// A 32-bit size of 1 means the real size stands in the eight bytes after the type, here 20. Of 36
// + 16 + 20 + 24 = 96 bytes the repair keeps 72: the whole mdat stays and the half moof goes.
TEST(RecordRepair, LargeSizeFormIsWalked) {
  TempDir dir;
  // ftyp, moov, then an mdat with the 64-bit size form (16-byte header, 4 bytes of data), then half
  // a moof.
  const Bytes large = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 20, 1, 2, 3, 4};
  const std::string path = dir.file("large.mp4");
  write_file(path, join({box("ftyp", 28), box("moov", 8), large, half(box("moof", 40))}));
  EXPECT_EQ(repair_unfinished_recording(path).value_or(0), 36u + 16 + 20);
  EXPECT_FALSE(repair_unfinished_recording(dir.file("missing.mp4")).ok());
}

// What would leave no playable file is refused and the file keeps every byte.
TEST(RecordRepair, RefusesWhenFtypOrMoovIsCutOff) {
  // A repair needs a whole ftyp first and a whole moov after it. The cases break this in turn: cut
  // inside either box, no moov, the two in the wrong order, or fewer bytes than one 8-byte header.
  const Bytes ftyp = box("ftyp", 28), moov = box("moov", 100);
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"half a moov", join({ftyp, half(moov)})},
      {"half an ftyp", half(ftyp)},
      {"ftyp alone", ftyp},
      {"moov first", join({moov, ftyp})},
      {"seven bytes", Bytes{0, 0, 0, 36, 'f', 't', 'y'}},
      {"empty", Bytes{}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.file("cut.mp4");
    write_file(path, c.file);
    auto repaired = repair_unfinished_recording(path);
    EXPECT_FALSE(repaired.ok()) << c.what;
    EXPECT_EQ(fs::file_size(path), c.file.size()) << c.what;
  }
}

TEST(RecordRepair, NeverFollowsALinkNorTouchesAnythingButARegularFile) {
  TempDir dir;
  // 36 + 108 + 24 = 168 bytes that a repair would cut to 144, so a change in size would show that
  // the link had been followed.
  const Bytes target = join({box("ftyp", 28), box("moov", 100), half(box("moof", 40))});
  const std::string other = dir.file("other.mp4");
  write_file(other, target);
  const std::string link = dir.file("take.mp4");
  fs::create_symlink(other, link);
  auto repaired = repair_unfinished_recording(link);
  ASSERT_FALSE(repaired.ok());
  EXPECT_EQ(repaired.message(), kThroughALink);
  EXPECT_EQ(fs::file_size(other), target.size());
  EXPECT_FALSE(is_mp4_recording(link));

  fs::create_directories(dir.file("folder.mp4"));
  EXPECT_FALSE(repair_unfinished_recording(dir.file("folder.mp4")).ok());
}

// The file is reached from the root one part at a time: a linked folder anywhere on the way, or a
// part that steps out of the folder, leaves the file behind it as it is.
TEST(RecordRepair, NeverReachesTheFileThroughALinkedFolderOrAStepOut) {
  TempDir dir;
  const Bytes target = join({box("ftyp", 28), box("moov", 100), half(box("moof", 40))});
  fs::create_directories(dir.path() / "real" / "inner");
  const std::string take = dir.file("real/inner/take.mp4");
  write_file(take, target);
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "linkdir");
  fs::create_directory_symlink("inner", dir.path() / "real" / "innerlink");
  const std::string relative = fs::relative(take, fs::current_path()).string();
  // Each of these paths leads the system to the same take.mp4; what differs is the way there.
  // Links get kThroughALink, while "..", ".", an empty part and a relative path get
  // kNotAPlainPath.
  struct Case {
    std::string path;
    const char* error;
  } cases[] = {
      {dir.file("linkdir/inner/take.mp4"), kThroughALink},
      {dir.file("real/innerlink/take.mp4"), kThroughALink},
      {dir.file("real/inner/../inner/take.mp4"), kNotAPlainPath},
      {dir.file("real/./inner/take.mp4"), kNotAPlainPath},
      {dir.file("real//inner/take.mp4"), kNotAPlainPath},
      {relative, kNotAPlainPath},
  };
  for (const Case& c : cases) {
    auto repaired = repair_unfinished_recording(c.path);
    ASSERT_FALSE(repaired.ok()) << c.path;
    EXPECT_EQ(repaired.message(), c.error) << c.path;
    EXPECT_FALSE(is_mp4_recording(c.path)) << c.path;
  }
  EXPECT_EQ(fs::file_size(take), target.size());
  // The same file named plainly is repaired.
  EXPECT_TRUE(is_mp4_recording(take));
  EXPECT_EQ(repair_unfinished_recording(take).value_or(0), 36u + 108);
}

// Boxes that straddle the scan's read window are walked like any other.
TEST(RecordRepair, ManySmallBoxesAcrossReadWindows) {
  Bytes file = join({box("ftyp", 28), box("moov", 100)});
  // 8-byte free boxes past two windows, then a box whose 64-bit header crosses a window edge.
  const std::size_t small_boxes = 2 * (1 << 20) / 8 + 3;
  // A bare 8-byte header, so the scan has to take a step for every 8 bytes it reads.
  const Bytes free_box = box("free", 0);
  file.reserve(file.size() + small_boxes * 8 + 64);
  for (std::size_t i = 0; i < small_boxes; ++i) file.insert(file.end(), free_box.begin(), free_box.end());
  const Bytes large = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 20, 1, 2, 3, 4};
  file.insert(file.end(), large.begin(), large.end());
  // 144 + 262147 * 8 + 20 = 2097340 bytes; the 24 bytes of half a moof added after this must go.
  const std::size_t whole = file.size();
  const Bytes cut = half(box("moof", 40));
  file.insert(file.end(), cut.begin(), cut.end());
  TempDir dir;
  const std::string path = dir.file("many.mp4");
  write_file(path, file);
  EXPECT_EQ(repair_unfinished_recording(path).value_or(0), whole);
  EXPECT_EQ(fs::file_size(path), whole);
}

// A recording that ends late must not delete the marker of the one that followed it, so deletion
// compares the name first. The data folder is made by write_marker, and write_file further down
// relies on that.
TEST(RecordMarker, DeletedOnlyWhileItNamesTheGivenFile) {
  TempDir dir;
  const std::string marker = (dir.path() / "data" / kMarkerFileName).string();
  write_marker(marker, "/v/First.mp4");
  EXPECT_EQ(read_marker(marker), "/v/First.mp4");
  write_marker(marker, "/v/Second.mp4");  // a newer recording took over
  delete_marker_if_names(marker, "/v/First.mp4");
  EXPECT_EQ(read_marker(marker), "/v/Second.mp4");
  delete_marker_if_names(marker, "/v/Second.mp4");
  EXPECT_FALSE(fs::exists(marker));

  write_file(marker, {'/', 'x', 0xFF, '.'});  // not UTF-8
  EXPECT_FALSE(read_marker(marker).has_value());
}

// An overlong form or a surrogate is no character: an overlong space is not trimmed, an overlong NUL
// is not a control, and a marker holding either is not UTF-8.
TEST(RecordText, OverlongFormsAndSurrogatesAreBytesNotCharacters) {
  struct Case {
    std::string name, stem;
  };
  const Case stems[] = {
      {"\xC0\xA0" "Show" "\xC0\xA0", "\xC0\xA0" "Show" "\xC0\xA0"},  // overlong U+0020
      {"A" "\xC0\x80" "B", "A" "\xC0\x80" "B"},                          // overlong U+0000
  };
  for (const Case& c : stems) EXPECT_EQ(recording_stem(c.name), c.stem) << c.name;

  TempDir dir;
  const std::string marker = dir.file(kMarkerFileName);
  for (const std::string content : {"/v/\xED\xA0\x80.mp4", "/v/a.mp4\xC0\xA0"}) {
    write_file(marker, Bytes(content.begin(), content.end()));
    EXPECT_FALSE(read_marker(marker).has_value()) << content;
  }
}

TEST(RecordMarker, OnlyMp4FilesThatStartWithFtypAreRecordings) {
  TempDir dir;
  write_file(dir.file("a.mp4"), box("ftyp", 28));
  write_file(dir.file("b.txt"), box("ftyp", 28));
  write_file(dir.file("c.mp4"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  write_file(dir.file("d.mp4"), {});
  EXPECT_TRUE(is_mp4_recording(dir.file("a.mp4")));
  EXPECT_FALSE(is_mp4_recording(dir.file("b.txt")));
  EXPECT_FALSE(is_mp4_recording(dir.file("c.mp4")));
  EXPECT_FALSE(is_mp4_recording(dir.file("d.mp4")));
}

}  // namespace
}  // namespace lumenark::record
