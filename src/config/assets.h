// The front end packed into the executable: every file of assets/ under the key "/" + its path (case
// kept), each stored as one Brotli stream, identical contents stored once. Entries point at constant
// data of the executable, so a bundle is cheap to copy and never owns them. Read-only: any thread may
// call every method at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumenark::config {

// One file of the bundle: its key and its stored (compressed) stream.
struct AssetEntry {
  std::string_view key;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// A hash for a content security policy: "'sha256-" + Base64 of the digest + "'".
struct ScriptHash {
  enum class Kind { kNone = 0, kScript };
  Kind kind = Kind::kNone;
  std::string text;
  bool operator==(const ScriptHash&) const = default;
};

struct AssetBundle {
 public:
  // REQUIRES: `entries` sorted by key in byte order, keys unique; `script_hashes` in ascending order.
  // Both spans must outlive the bundle (they are the executable's constant data).
  AssetBundle(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes);

  // The whole content of the file whose key equals `key` byte for byte, decoded anew on every call;
  // nothing when no key matches or its stream does not decode.
  std::optional<std::vector<std::uint8_t>> asset_get(std::string_view key) const;

  // Every entry once, in key order.
  std::span<const AssetEntry> asset_entries() const { return entries_; }

  // The hashes shared by all pages (pages have none of their own).
  std::vector<ScriptHash> asset_script_hashes(std::string_view page_key) const;

  // Does nothing: the bundle needs no set-up.
  void setup() const {}

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> script_hashes_;
};

// The bundle built from assets/ at build time.
std::shared_ptr<const AssetBundle> embedded_asset_bundle();

// The MIME type the shell serves a key with, by its extension.
std::string_view asset_mime_type(std::string_view key);

}  // namespace lumenark::config
