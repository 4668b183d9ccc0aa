// Test fixture writer for index folders. Tests build the files the engine reads (meta.json,
// .managed.json, segment files with their footers, composite files) in a temporary folder,
// written from the formats themselves rather than through the engine's own writers, so a reader
// and this writer cannot share one misreading. Test-only; single-threaded.
//
// Shape:
//   IndexFixture fixture;                         // a fresh temporary folder, removed afterwards
//   fixture.schema_json("[" + text_field_json("body") + "]")
//          .add_segment(SegmentFixture("a37e07e7377e48b28f7c647dbfe03ed9", 10)
//                           .with_composite(".term", CompositeFileWriter().add_section(0, term_bytes))
//                           .with_file(".store", store_body));
//   fixture.write();                              // meta.json, .managed.json, every segment file
//
// Extending it: a later format adds a section writer of its own that produces a body (bytes
// without a footer); tests put it into a segment with with_file or into a CompositeFileWriter
// section. write() appends the footer (footer_bytes) to every segment body. Damaged folders
// come from write_file / corrupt_file / truncate_file after write().
//
// Section writers: term_section.h (a field's `.term` section).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace trovex::testing {

// Little-endian and VInt writers of our own (the VInt marks the LAST byte with bit 7).
void append_u32_le(std::vector<uint8_t>& out, uint32_t value);
void append_u64_le(std::vector<uint8_t>& out, uint64_t value);
void append_vint(std::vector<uint8_t>& out, uint64_t value);
void append_text(std::vector<uint8_t>& out, std::string_view text);
std::vector<uint8_t> bytes_of(std::string_view text);
// CRC-32 (IEEE), bit by bit.
uint32_t crc32_ieee(std::span<const uint8_t> bytes);

struct FooterFields {
  uint32_t major = 0;
  uint32_t minor = 25;
  uint32_t patch = 0;
  uint32_t index_format_version = 7;
  std::optional<uint32_t> crc;  // none: the body's CRC-32
};
// {"version":{"major":0,"minor":25,"patch":0,"index_format_version":7},"crc":N}
std::string footer_json(const FooterFields& fields, uint32_t crc);
// body, footer JSON, u32 JSON length, u32 1337.
std::vector<uint8_t> footer_bytes(std::span<const uint8_t> body, const FooterFields& fields = {});

// Sections in the order added, then the table and its length. Call order: add_section..., finish.
class CompositeFileWriter {
 public:
  CompositeFileWriter& add_section(uint32_t field, std::span<const uint8_t> bytes, uint64_t idx = 0);
  CompositeFileWriter& add_section(uint32_t field, std::string_view bytes, uint64_t idx = 0) {
    return add_section(field, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                       idx);
  }
  // The body (no footer).
  std::vector<uint8_t> finish() const;

 private:
  struct Section {
    uint32_t field;
    uint64_t idx;
    std::vector<uint8_t> bytes;
  };
  std::vector<Section> sections_;
};

struct DeletesFixture {
  uint32_t num_deleted_docs = 0;
  uint64_t opstamp = 0;
};

struct SegmentFixture {
  // `segment_id` as meta.json will hold it; `file_stem` defaults to it and must be the 32-digit
  // lower-case form the files are named with (pass it when segment_id is hyphenated etc.).
  SegmentFixture(std::string segment_id, uint32_t max_doc, std::string file_stem = "");
  SegmentFixture& with_deletes(uint32_t num_deleted_docs, uint64_t opstamp);
  // `extension` with its dot (".idx", ".term"); the body gets its footer on writing.
  SegmentFixture& with_file(std::string extension, std::vector<uint8_t> body);
  SegmentFixture& with_composite(std::string extension, const CompositeFileWriter& writer);
  // The deletion file's extension: ".{opstamp}.del".
  std::string deletes_extension() const;

  std::string segment_id;
  std::string file_stem;
  uint32_t max_doc;
  std::optional<DeletesFixture> deletes;
  std::map<std::string, std::vector<uint8_t>> bodies;
};

// A text field entry of the schema array: indexed with positions, field norms, the given
// tokenizer, stored, not fast.
std::string text_field_json(std::string_view name, std::string_view tokenizer = "default");

// A unique empty folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class IndexFixture {
 public:
  // Writes into a fresh temporary folder, removed with the fixture.
  IndexFixture() : temp_(std::in_place), path_(temp_->path()) {}
  // Writes into `folder`, which the caller owns and which stays after the fixture (the index
  // builder's output).
  explicit IndexFixture(std::filesystem::path folder) : path_(std::move(folder)) {}

  const std::filesystem::path& path() const { return path_; }

  IndexFixture& schema_json(std::string json);
  // The settings object as text; none leaves the key out.
  IndexFixture& index_settings_json(std::optional<std::string> json);
  IndexFixture& opstamp(uint64_t value);
  IndexFixture& payload(std::optional<std::string> text);
  IndexFixture& add_segment(SegmentFixture segment);
  // Leaves ".managed.json" out of write().
  IndexFixture& without_managed_list();

  // meta.json as write() puts it: {"index_settings":..,"segments":[..],"schema":..,"opstamp":N}
  // (plus "payload" when set), compact.
  std::string meta_json() const;
  // Every segment file name, sorted.
  std::vector<std::string> managed_files() const;

  // Writes meta.json, .managed.json (unless left out) and every segment file with its footer.
  void write() const;

  // Raw access for damaged folders.
  void write_file(const std::string& name, std::span<const uint8_t> bytes) const;
  void write_text(const std::string& name, std::string_view text) const;
  void remove_file(const std::string& name) const;
  // Flips the bits of byte `offset` (from the end when negative) of a written file.
  void corrupt_file(const std::string& name, int64_t offset) const;
  // Cuts a written file to its first `length` bytes.
  void truncate_file(const std::string& name, uint64_t length) const;

 private:
  std::optional<TempDir> temp_;
  std::filesystem::path path_;
  std::string schema_json_ = "[]";
  std::optional<std::string> index_settings_json_ =
      std::string(R"({"docstore_compression":"lz4","docstore_blocksize":16384})");
  uint64_t opstamp_ = 0;
  std::optional<std::string> payload_;
  std::vector<SegmentFixture> segments_;
  bool write_managed_list_ = true;
};

}  // namespace trovex::testing
