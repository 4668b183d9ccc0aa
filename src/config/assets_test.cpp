/*
 * Tests lookup, decoding, stream sharing, key order and script hashes, mostly on a small fixture
 * bundle whose contents are known. Damaged streams are made in the test itself by compressing a
 * text and altering the result, then wrapped in a bundle of their own. One test opens the real
 * embedded front end and looks for its two pages. The MIME lookup needs no bundle.
 */
#include "config/assets.h"

#include <string>

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace lumenark::config {
namespace testing {
std::shared_ptr<const AssetBundle> fixture_asset_bundle();
}
namespace {

// The marker keeps a missing file apart from an empty one, which would give "".
std::string text_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

// Keys match byte for byte: another case, a missing leading slash or a trailing space is enough to
// miss.
TEST(AssetBundle, FindsKeysExactlyAsFilesAreNamed) {
  auto bundle = testing::fixture_asset_bundle();
  struct Case {
    const char* key;
    bool found;
  };
  for (const Case& c : {Case{"/index.html", true}, Case{"index.html", false}, Case{"/INDEX.HTML", false},
                        Case{"/Index.html", false}, Case{"/index.html ", false}, Case{"/", false},
                        Case{"/Upper/Case.TXT", true}, Case{"/upper/case.txt", false},
                        Case{"/sub/mod.mjs", true}, Case{"sub/mod.mjs", false}, Case{"", false}}) {
    EXPECT_EQ(bundle->asset_get(c.key).has_value(), c.found) << c.key;
  }
  EXPECT_EQ(text_of(bundle->asset_get("/index.html")), "<!doctype html><title>fixture</title>\n");
  EXPECT_EQ(text_of(bundle->asset_get("/Upper/Case.TXT")), "upper");
}

TEST(AssetBundle, EmptyFileIsFoundAndEmpty) {
  auto bundle = testing::fixture_asset_bundle();
  auto empty = bundle->asset_get("/empty.txt");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(bundle->asset_get("/missing.txt").has_value());
}

// Compares the data pointers, not the contents: equal bytes stored twice would decode alike and
// still fail here. The pointers are collected in a first pass so that the second does not depend
// on where the entries stand.
TEST(AssetBundle, IdenticalFilesShareOneStream) {
  auto bundle = testing::fixture_asset_bundle();
  const std::uint8_t* picture = nullptr;
  const std::uint8_t* empty = nullptr;
  int entries = 0;
  for (const auto& entry : bundle->asset_entries()) {
    ++entries;
    if (entry.key == "/favicon-512.png") picture = entry.data;
    if (entry.key == "/empty.txt") empty = entry.data;
  }
  EXPECT_EQ(entries, 9);
  ASSERT_NE(picture, nullptr);
  for (const auto& entry : bundle->asset_entries()) {
    if (entry.key == "/presenter-logo.png" || entry.key == "/sub/app-icon.png") {
      EXPECT_EQ(entry.data, picture);
    }
    if (entry.key == "/sub/empty-too.css") {
      EXPECT_EQ(entry.data, empty);
    }
  }
  EXPECT_EQ(text_of(bundle->asset_get("/presenter-logo.png")), "same picture bytes");
  EXPECT_EQ(bundle->asset_get("/sub/app-icon.png"), bundle->asset_get("/favicon-512.png"));
}

TEST(AssetBundle, EntriesAreInKeyOrder) {
  auto bundle = testing::fixture_asset_bundle();
  std::string_view previous;
  for (const auto& entry : bundle->asset_entries()) {
    // Strictly less, so duplicates fail as well, and so does an empty first key, since `previous`
    // starts empty. The binary search in asset_get relies on this order.
    EXPECT_LT(previous, entry.key);
    previous = entry.key;
  }
}

TEST(AssetBundle, DamagedStreamYieldsNothing) {
  std::string content(10000, 'x');
  std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(content.size()));
  // Goes in as the buffer's capacity and comes back as the length written, to which the stream is
  // then cut.
  std::size_t size = stream.size();
  ASSERT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, content.size(),
                                    reinterpret_cast<const std::uint8_t*>(content.data()), &size, stream.data()));
  stream.resize(size);
  // Without its last byte the stream leaves the decoder asking for more input.
  std::vector<std::uint8_t> truncated(stream.begin(), stream.end() - 1);
  std::vector<std::uint8_t> trailing = stream;
  // Here the decoder reports success but leaves one byte unread, so only the check on the
  // remaining input refuses it.
  trailing.push_back(0);
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  // Listed in key order, as the constructor requires; a new case must go in its sorted place or
  // lookups may miss. The buffers are locals that outlive the bundle, which only points at them.
  const AssetEntry entries[] = {
      {"/garbage", garbage, sizeof garbage},
      {"/good", stream.data(), stream.size()},
      {"/trailing", trailing.data(), trailing.size()},
      {"/truncated", truncated.data(), truncated.size()},
  };
  AssetBundle bundle(entries, {});
  EXPECT_EQ(text_of(bundle.asset_get("/good")), content);
  EXPECT_FALSE(bundle.asset_get("/garbage").has_value());
  EXPECT_FALSE(bundle.asset_get("/truncated").has_value());
  EXPECT_FALSE(bundle.asset_get("/trailing").has_value());
}

TEST(AssetBundle, ScriptHashesCoverEveryScriptInOrder) {
  auto bundle = testing::fixture_asset_bundle();
  std::vector<ScriptHash> expected = {
      {ScriptHash::Kind::kScript, "'sha256-+T/Sj1RGjcSdl+JooujvA2K0LmkdDptFT16a+n97JZM='"},  // app.js
      {ScriptHash::Kind::kScript, "'sha256-tdVGdT0zcJ3/UIpvLC5Uf0MiZ/uwW2jT2nT6X3van3o='"},  // sub/mod.mjs
  };
  EXPECT_EQ(bundle->asset_script_hashes("/index.html"), expected);
  // A key with no page behind it gets the same list, because the hashes do not depend on the page.
  EXPECT_EQ(bundle->asset_script_hashes("/anything"), expected);
  // 53 is 8 characters for the quote and "sha256-", 44 for the Base64 of a 32-byte digest and 1
  // for the closing quote.
  for (const auto& hash : expected) EXPECT_EQ(hash.text.size(), 53u);
}

// Looks only for "<html", so the pages' wording can change without touching this test.
TEST(AssetBundle, FrontEndCarriesItsPages) {
  auto bundle = embedded_asset_bundle();
  for (const char* key : {"/index.html", "/cast.html"}) {
    auto page = bundle->asset_get(key);
    ASSERT_TRUE(page.has_value()) << key;
    EXPECT_NE(text_of(page).find("<html"), std::string::npos) << key;
  }
}

// Covers an upper-case extension, one with a digit, and a dot that belongs to a folder's name.
TEST(AssetMimeType, ByExtension) {
  EXPECT_EQ(asset_mime_type("/index.html"), "text/html");
  EXPECT_EQ(asset_mime_type("/assets/app.JS"), "text/javascript");
  EXPECT_EQ(asset_mime_type("/a.woff2"), "font/woff2");
  EXPECT_EQ(asset_mime_type("/dir.d/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace lumenark::config
