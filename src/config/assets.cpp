/*
 * Finds a packed file by binary search over the sorted entries and unpacks its Brotli stream into
 * a new buffer for the caller. The bundle holds only two spans of constant data and changes
 * nothing after construction, so lookups share no state. The MIME type is worked out from the
 * key's text alone, without looking at the bundle.
 */
#include "config/assets.h"

#include <algorithm>
#include <cctype>

#include <brotli/decode.h>

namespace lumenark::config {

AssetBundle::AssetBundle(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes)
    : entries_(entries), script_hashes_(script_hashes) {}

std::optional<std::vector<std::uint8_t>> AssetBundle::asset_get(std::string_view key) const {
  // lower_bound gives the first key not less than the one sought, which may be a different key or
  // the end; hence the equality test that follows.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
  if (it == entries_.end() || it->key != key) return std::nullopt;

  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  // The compressed size is only a starting guess; the vector grows as chunks arrive.
  out.reserve(it->size);
  const std::uint8_t* next_in = it->data;
  std::size_t available_in = it->size;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t chunk[64 * 1024];
  // The whole stream is supplied at the start, so a request for more input means it was cut short.
  // That ends the loop just as success or an error does, and files larger than one chunk take
  // several rounds.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = chunk;
    std::size_t available_out = sizeof chunk;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
  }
  // A stream that ends early or carries bytes after its end is as good as missing.
  bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  // Released before either return. An empty file still counts as complete and yields an empty
  // vector, not nothing.
  BrotliDecoderDestroyInstance(decoder);
  if (!complete) return std::nullopt;
  return out;
}

// `page_key` is not used: each page gets the full list, in stored order.
std::vector<ScriptHash> AssetBundle::asset_script_hashes(std::string_view page_key) const {
  std::vector<ScriptHash> hashes;
  hashes.reserve(script_hashes_.size());
  for (std::string_view text : script_hashes_) hashes.push_back({ScriptHash::Kind::kScript, std::string(text)});
  return hashes;
}

std::string_view asset_mime_type(std::string_view key) {
  auto dot = key.rfind('.');
  auto slash = key.rfind('/');
  // A dot before the last slash belongs to a folder: in "/dir.d/noext" the dot is at 4 and the
  // slash at 6, so the key has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(key.substr(dot + 1));
  // Keys keep their case, so "app.JS" has to be lowered to match "js". Taking unsigned char keeps
  // negative values away from std::tolower.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},           {"json", "application/json"},
      {"webmanifest", "application/manifest+json"},                {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},        {"ico", "image/x-icon"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},       {"ttf", "font/ttf"},
      {"mp4", "video/mp4"},         {"webm", "video/webm"},        {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},         {"txt", "text/plain"},         {"pdf", "application/pdf"},
      {"wasm", "application/wasm"},
  };
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

}  // namespace lumenark::config
