/*
 * Builds term sections in memory, reads them back, and damages single bytes at offsets worked out
 * from the section layout to check which error answers. The plain lookup serves as the reference
 * for the batched one, in results and in error order. The small three-term section is the base of
 * most cases; larger ones make the store span several blocks, and the last test reads sections
 * produced by the fixture writer instead of the builder.
 */
#include "trovex/termdict/term_dictionary.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "trovex-fst/fst_stream.h"
#include "trovex/directory/composite_file.h"
#include "trovex/termdict/term_dictionary_format.h"
#include "trovex/testing/index_fixture.h"
#include "trovex/testing/term_section.h"

namespace trovex {
namespace {

std::vector<uint8_t> key(std::string_view text) { return {text.begin(), text.end()}; }

// Little-endian, as the section's reader expects its kind and version words.
void append_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

FileSlice slice_of(std::vector<uint8_t> bytes) { return FileSlice(OwnedBytes::from_vector(std::move(bytes))); }

// Three terms with contiguous spans, in the section's form (kind word last).
std::vector<uint8_t> sample_section() {
  // Keys go in ascending, as the builder requires, so apple, banana and cherry get ordinals 0, 1
  // and 2; the tests below rely on those numbers.
  TermDictionaryBuilder builder;
  EXPECT_TRUE(builder.insert(key("apple"), {3, {0, 10}, {0, 4}}).ok());
  EXPECT_TRUE(builder.insert(key("banana"), {1, {10, 12}, {4, 5}}).ok());
  EXPECT_TRUE(builder.insert(key("cherry"), {2, {12, 30}, {5, 9}}).ok());
  std::vector<uint8_t> bytes = std::move(builder).finish();
  append_u32(bytes, kDictionaryKindFst);
  return bytes;
}

TEST(TermDictionary, LooksTermsUpThroughOrdinals) {
  Result<TermDictionary> dict = TermDictionary::open(slice_of(sample_section()));
  ASSERT_TRUE(dict.ok()) << dict.error().display();
  EXPECT_EQ(dict->num_terms(), 3u);
  EXPECT_EQ(*dict->term_ord(key("banana")), 1u);
  Result<std::optional<TermInfo>> info = dict->get(key("cherry"));
  ASSERT_TRUE(info.ok() && info->has_value());
  EXPECT_EQ(**info, (TermInfo{2, {12, 30}, {5, 9}}));
  // A proper prefix of a stored key, and the empty key, which is a prefix of all of them, must not
  // count as matches.
  EXPECT_EQ(*dict->get(key("banan")), std::nullopt);
  EXPECT_EQ(*dict->get(key("")), std::nullopt);
  EXPECT_EQ(*dict->term_info_from_ord(0), (TermInfo{3, {0, 10}, {0, 4}}));

  // Streams over the dictionary's Fst yield ordinals.
  fst::MatchAll all;
  // The lower bound skips "apple", so the first item is "banana" with ordinal 1.
  auto stream = fst::FstStreamBuilder<fst::MatchAll>(dict->fst(), all).ge(key("b")).into_stream();
  ASSERT_TRUE(stream.ok());
  auto item = stream->next();
  ASSERT_TRUE(item.ok() && item->has_value());
  EXPECT_EQ((*item)->output, 1u);
}

Result<TermDictionary> open_section(std::vector<uint8_t> bytes) { return TermDictionary::open(slice_of(std::move(bytes))); }

// Where the store of a section starts, and its length.
std::pair<size_t, size_t> store_of(const std::vector<uint8_t>& section) {
  // Measured from the end, since the FST's length is not recorded: the store ends where the footer
  // starts, and the footer opens with the store's length. An empty dictionary with its kind word
  // has 67 bytes, so the footer is at 51 and its 16-byte store at 35.
  const size_t footer = section.size() - kDictionaryKindBytes - kFstDictionaryFooterBytes;
  size_t store_bytes = 0;
  for (int i = 0; i < 8; ++i) store_bytes |= size_t{section[footer + i]} << (8 * i);
  return {footer - store_bytes, store_bytes};
}

TEST(TermDictionary, GetInEachAnswersWhatGetAnswers) {
  // 600 terms span three blocks of the store; the empty dictionary holds none.
  TermDictionaryBuilder builder;
  for (uint32_t i = 0; i < 600; ++i) {
    char text[8];
    // Zero padding makes byte order equal numeric order, which the builder needs. Steps of 3 leave
    // gaps, so keys between stored ones can be probed.
    std::snprintf(text, sizeof text, "k%05u", i * 3);
    ASSERT_TRUE(builder.insert(key(text), {i + 1, {i * 10, i * 10 + 7}, {i, i + i % 5}}).ok());
  }
  std::vector<uint8_t> many = std::move(builder).finish();
  append_u32(many, kDictionaryKindFst);
  std::vector<TermDictionary> dicts;
  // The sample appears twice, so one probe can hit two dictionaries and miss the others in the
  // same call.
  for (auto bytes : {sample_section(), many, sample_section()}) dicts.push_back(open_section(bytes).value());
  dicts.push_back(term_dictionary_empty());
  std::vector<const TermDictionary*> pointers;
  // Addresses are taken only after the last push_back, because a growing vector moves its
  // elements.
  for (const TermDictionary& dict : dicts) pointers.push_back(&dict);
  // The numbered probes divide by 3 into ordinals: k00255 is 85, k00768 is 256, the first term of
  // the second block, k00771 is 257, and k01797 is 599, the last. k01798 lies past the end.
  for (const char* probe : {"apple", "cherry", "banan", "", "k00000", "k00255", "k00768", "k00771", "k01797", "k01798"}) {
    // Each slot starts with a value, so a miss passes only if the call clears it.
    std::vector<std::optional<TermInfo>> infos(dicts.size(), TermInfo{});
    ASSERT_TRUE(TermDictionary::get_in_each(pointers, key(probe), infos).ok());
    for (size_t d = 0; d < dicts.size(); ++d) EXPECT_EQ(infos[d], dicts[d].get(key(probe)).value()) << probe << " " << d;
  }

  // One by one, a damaged store entry in the first dictionary comes before a damaged FST in the
  // second; the FST first when the damaged entry is not looked up.
  std::vector<uint8_t> wide = sample_section();
  // 16 skips the store header; 36 skips the meta's 8-byte offset and 28-byte TermInfo, landing on
  // the first of its three width bytes.
  wide[store_of(wide).first + 16 + 36] = 60;  // a width above 56 in the only block's meta
  std::vector<uint8_t> rootless = sample_section();
  const size_t fst_end = store_of(rootless).first;
  // The last eight FST bytes hold the root address, low byte first, so this byte adds 0x7F shifted
  // left by 48. The FST still opens and fails only when a key is walked.
  rootless[fst_end - 2] = 0x7F;  // the root address far beyond the bytes
  const TermDictionary wide_dict = open_section(wide).value();
  const TermDictionary rootless_dict = open_section(rootless).value();
  // The premises of the comparison below: both dictionaries open, "apple" (ordinal 0) still reads
  // despite the bad width, and "banana" (ordinal 1) does not.
  ASSERT_FALSE(rootless_dict.get(key("apple")).ok());
  ASSERT_FALSE(wide_dict.get(key("banana")).ok());
  ASSERT_TRUE(wide_dict.get(key("apple")).ok());
  const std::vector<const TermDictionary*> both{&wide_dict, &rootless_dict};
  for (const char* probe : {"banana", "apple"}) {
    std::vector<std::optional<TermInfo>> infos(2);
    const Status status = TermDictionary::get_in_each(both, key(probe), infos);
    ASSERT_FALSE(status.ok());
    // Picks the dictionary that lookups in order would fail on first: the wide one for "banana",
    // the rootless one for "apple".
    const TermDictionary& first = wide_dict.get(key(probe)).ok() ? rootless_dict : wide_dict;
    EXPECT_EQ(status.error().display(), first.get(key(probe)).error().display()) << probe;
  }
}

TEST(TermDictionary, EmptyDictionaryIsSixtyThreeBytes) {
  std::vector<uint8_t> bytes = TermDictionaryBuilder().finish();
  std::vector<uint8_t> expected = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0};
  // After the 35 FST bytes comes a store with no terms, just its 16-byte header of zeros. Its
  // length as a u64 and the version as a u32 follow: 35 + 16 + 8 + 4 = 63.
  expected.resize(35 + 16, 0);
  expected.push_back(16);
  expected.resize(expected.size() + 7, 0);
  append_u32(expected, 1);
  ASSERT_EQ(expected.size(), 63u);
  EXPECT_EQ(bytes, expected);

  TermDictionary empty = term_dictionary_empty();
  EXPECT_EQ(empty.num_terms(), 0u);
  for (std::string_view k : {"", "a"}) EXPECT_EQ(*empty.get(key(k)), std::nullopt);
}

TEST(TermDictionary, OpenRefusesOtherKindsVersionsAndBrokenParts) {
  auto with_kind = [](uint32_t kind) {
    std::vector<uint8_t> bytes = sample_section();
    bytes.resize(bytes.size() - 4);
    append_u32(bytes, kind);
    return bytes;
  };
  auto with_version = [](uint32_t version) {
    std::vector<uint8_t> bytes = sample_section();
    // The version is the word before the kind, so it fills the four bytes starting 8 from the end.
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 8 + i] = static_cast<uint8_t>(version >> (8 * i));
    return bytes;
  };
  auto broken_fst = [] {
    std::vector<uint8_t> bytes = sample_section();
    // The section keeps its size and footer, so the failure comes from opening the FST and not
    // from the length checks.
    bytes[0] = 9;  // FST version
    return bytes;
  };
  auto short_fst = [] {
    std::vector<uint8_t> bytes = TermDictionaryBuilder().finish();
    // Cutting at the front leaves the store and footer intact, and the recorded store length still
    // holds because it is counted back from the footer.
    bytes.erase(bytes.begin(), bytes.begin() + 4);  // a 31-byte FST
    append_u32(bytes, kDictionaryKindFst);
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    EngineErrorKind kind;
    std::string display;
  };
  const std::string io = "An IO error occurred: '";
  const Case cases[] = {
      {"kind 0", with_kind(0), EngineErrorKind::IoError, "Unsupported dictionary type, found 0"},
      {"kind 2", with_kind(2), EngineErrorKind::IoError,
       "Unsupported dictionary type, compiled trovex with Fst, but got SSTable"},
      {"version 2", with_version(2), EngineErrorKind::IoError, "Unsupported fst version, expected 1, found 2"},
      {"fst version 9", broken_fst(), EngineErrorKind::IoError,
       "Fst data is corrupted: Fst(Error opening FST: expected API version 2, got API version 9."},
      {"fst too short", short_fst(), EngineErrorKind::IoError,
       "Fst data is corrupted: Fst(Error opening FST: An unknown error occurred. This usually means you're "
       "trying\nto read data that isn't actually an encoded FST.)"},
      {"three bytes", {1, 0, 0}, EngineErrorKind::DataCorruption, "assertion failed: end <= orig_range.end"},
      {"no footer", {0, 0, 0, 0, 1, 0, 0, 0}, EngineErrorKind::DataCorruption,
       "assertion failed: end <= orig_range.end"},
  };
  // The two shortest rows fail at different splits: three bytes cannot hold the kind word, while
  // eight bytes give a valid kind but leave 4 of the 12 footer bytes.
  for (const Case& c : cases) {
    Result<TermDictionary> dict = TermDictionary::open(slice_of(c.bytes));
    ASSERT_FALSE(dict.ok()) << c.name;
    EXPECT_EQ(dict.error().kind(), c.kind) << c.name;
    const std::string text = c.kind == EngineErrorKind::IoError ? dict.error().io_error()->message()
                                                                : dict.error().data_corruption().comment;
    // Compares only as much as the row spells out, so an expected text may stop before the full
    // message does.
    EXPECT_EQ(text.substr(0, c.display.size()), c.display) << c.name;
  }
  Result<TermDictionary> broken = TermDictionary::open(slice_of(broken_fst()));
  // The table checks only the engine's error kind; the IO kind separates damaged FST bytes from an
  // unsupported format.
  EXPECT_EQ(broken.error().io_error()->kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(TermDictionary::open(slice_of(with_kind(0))).error().io_error()->kind(), IoErrorKind::Other);

  // A store length larger than what precedes the footer.
  std::vector<uint8_t> huge_store = sample_section();
  // The store length starts 16 bytes from the end (8 for itself, 4 for the version, 4 for the
  // kind). Setting its byte 6 adds 2^48, far more than the section holds.
  huge_store[huge_store.size() - 16 + 6] = 1;
  EXPECT_EQ(TermDictionary::open(slice_of(huge_store)).error().kind(), EngineErrorKind::DataCorruption);
}

// The fixture's `.term` section writer, read back through a composite file as a segment does.
TEST(TermDictionary, OpensFixtureSectionsOfACompositeFile) {
  testing::TermFixtureMap terms;
  // 300 terms run past the 256 of one store block, so the second block is read too. Four-digit
  // numbers from 1000 to 1299 keep the words in numeric order.
  for (int i = 0; i < 300; ++i) {
    const std::string word = "w" + std::to_string(1000 + i);
    const uint64_t at = 5 * static_cast<uint64_t>(i);
    terms[key(word)] = {static_cast<uint32_t>(i % 7 + 1), {at, at + 5}, {2 * at, 2 * at + 10}};
  }
  // Sections 0 and 3 hold 1 and 300 terms, so a lookup that returned the wrong section would show
  // in the term count.
  const std::vector<uint8_t> body = testing::CompositeFileWriter()
                                        .add_section(0, testing::term_section_bytes({{key("x"), {}}}))
                                        .add_section(3, testing::term_section_bytes(terms))
                                        .finish();
  auto file = CompositeFile::open(FileSlice(OwnedBytes::from_vector(body)));
  ASSERT_TRUE(file.ok());
  std::optional<FileSlice> section = file->section(3);
  ASSERT_TRUE(section.has_value());
  Result<TermDictionary> dict = TermDictionary::open(*section);
  ASSERT_TRUE(dict.ok()) << dict.error().display();
  EXPECT_EQ(dict->num_terms(), 300u);
  uint64_t ord = 0;
  // The map is walked in key order, so the running count is each term's expected ordinal.
  for (const auto& [k, info] : terms) {
    ASSERT_EQ(*dict->term_ord(k), ord++);
    ASSERT_EQ(**dict->get(k), info);
  }
  EXPECT_EQ(TermDictionary::open(*file->section(0))->num_terms(), 1u);
}

}  // namespace
}  // namespace trovex
