/*
 * Builds index folders in two stages. First everything is gathered in memory: a
 * CompositeFileWriter joins sections into one body, a SegmentFixture keeps bodies by extension,
 * and IndexFixture holds the segments with the schema and settings text. Then write() renders that
 * state as files, giving each segment body a footer but leaving the two JSON files without one.
 * Its output goes through write_file, so a repeated write() replaces earlier files of the same
 * name, including ones damaged on purpose.
 */
#include "trovex/testing/index_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace trovex::testing {
namespace {

std::string json_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

void append_u32_le(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void append_u64_le(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The low seven bits go first. For 300 the loop emits 0x2C and leaves 2, which ends the number as
// 0x82. Zero skips the loop and still takes one byte, 0x80.
void append_vint(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value & 0x7F));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value | 0x80));
}

void append_text(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

uint32_t crc32_ieee(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is applied only when a 1 is shifted out. Empty input skips both loops and returns
    // ~0xFFFFFFFF, which is 0.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Prints the `crc` argument; `fields.crc` is not read here, so the caller has to settle which of
// the two counts.
std::string footer_json(const FooterFields& fields, uint32_t crc) {
  return "{\"version\":{\"major\":" + std::to_string(fields.major) + ",\"minor\":" + std::to_string(fields.minor) +
         ",\"patch\":" + std::to_string(fields.patch) +
         ",\"index_format_version\":" + std::to_string(fields.index_format_version) +
         "},\"crc\":" + std::to_string(crc) + "}";
}

std::vector<uint8_t> footer_bytes(std::span<const uint8_t> body, const FooterFields& fields) {
  std::vector<uint8_t> out(body.begin(), body.end());
  // The checksum covers the body alone, not the JSON or the two numbers after it. A preset
  // `fields.crc` wins even when it does not match the body.
  const std::string json = footer_json(fields, fields.crc.value_or(crc32_ieee(body)));
  append_text(out, json);
  // With fixed-size numbers last, the footer can be found from the end of the file: the final
  // eight bytes give the JSON length, and the body stops that many bytes before them.
  append_u32_le(out, static_cast<uint32_t>(json.size()));
  append_u32_le(out, 1337);
  return out;
}

CompositeFileWriter& CompositeFileWriter::add_section(uint32_t field, std::span<const uint8_t> bytes, uint64_t idx) {
  // The bytes are copied, so the caller's buffer may be a temporary.
  sections_.push_back(Section{field, idx, {bytes.begin(), bytes.end()}});
  return *this;
}

std::vector<uint8_t> CompositeFileWriter::finish() const {
  std::vector<uint8_t> out;
  std::vector<uint8_t> table;
  append_vint(table, sections_.size());
  uint64_t previous_offset = 0;
  for (const Section& section : sections_) {
    const uint64_t offset = out.size();
    // Stores the distance from the previous section's start, not an absolute offset. Sections of
    // 10 and 15 bytes give 0 and 10; the end of the last one is where the table begins.
    append_vint(table, offset - previous_offset);
    append_u32_le(table, section.field);
    append_vint(table, section.idx);
    previous_offset = offset;
    out.insert(out.end(), section.bytes.begin(), section.bytes.end());
  }
  out.insert(out.end(), table.begin(), table.end());
  append_u32_le(out, static_cast<uint32_t>(table.size()));
  return out;
}

// `file_stem` reads the member `segment_id`, not the moved-from parameter, which works because
// `segment_id` is declared first and so initialized first.
SegmentFixture::SegmentFixture(std::string id, uint32_t docs, std::string stem)
    : segment_id(std::move(id)), file_stem(stem.empty() ? segment_id : std::move(stem)), max_doc(docs) {}

// Sets only the entry in meta.json. A deletion file has to be added separately, with with_file and
// deletes_extension().
SegmentFixture& SegmentFixture::with_deletes(uint32_t num_deleted_docs, uint64_t opstamp) {
  deletes = DeletesFixture{num_deleted_docs, opstamp};
  return *this;
}

SegmentFixture& SegmentFixture::with_file(std::string extension, std::vector<uint8_t> body) {
  // A second body for the same extension replaces the first.
  bodies[std::move(extension)] = std::move(body);
  return *this;
}

SegmentFixture& SegmentFixture::with_composite(std::string extension, const CompositeFileWriter& writer) {
  return with_file(std::move(extension), writer.finish());
}

std::string SegmentFixture::deletes_extension() const {
  // Gives ".0.del" until with_deletes has been called.
  return "." + std::to_string(deletes ? deletes->opstamp : 0) + ".del";
}

std::string text_field_json(std::string_view name, std::string_view tokenizer) {
  return "{\"name\":" + json_quote(name) +
         ",\"type\":\"text\",\"options\":{\"indexing\":{\"record\":\"position\",\"fieldnorms\":true,"
         "\"tokenizer\":" +
         json_quote(tokenizer) + "},\"stored\":true,\"fast\":false}}";
}

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so it needs a modifiable string, and the
  // real name is known only after the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "trovex-fixture-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which matters in a destructor.
  std::filesystem::remove_all(path_, ignored);
}

IndexFixture& IndexFixture::schema_json(std::string json) {
  schema_json_ = std::move(json);
  return *this;
}

IndexFixture& IndexFixture::index_settings_json(std::optional<std::string> json) {
  index_settings_json_ = std::move(json);
  return *this;
}

IndexFixture& IndexFixture::opstamp(uint64_t value) {
  opstamp_ = value;
  return *this;
}

IndexFixture& IndexFixture::payload(std::optional<std::string> text) {
  payload_ = std::move(text);
  return *this;
}

IndexFixture& IndexFixture::add_segment(SegmentFixture segment) {
  segments_.push_back(std::move(segment));
  return *this;
}

IndexFixture& IndexFixture::without_managed_list() {
  write_managed_list_ = false;
  return *this;
}

std::string IndexFixture::meta_json() const {
  std::string text = "{";
  // The settings and the schema go in as raw JSON and must already be valid, whereas the segment
  // id and the payload are quoted here.
  if (index_settings_json_) text += "\"index_settings\":" + *index_settings_json_ + ",";
  text += "\"segments\":[";
  for (size_t i = 0; i < segments_.size(); ++i) {
    const SegmentFixture& segment = segments_[i];
    if (i > 0) text += ",";
    text += "{\"segment_id\":" + json_quote(segment.segment_id) + ",\"max_doc\":" + std::to_string(segment.max_doc) +
            ",\"deletes\":";
    if (segment.deletes) {
      text += "{\"num_deleted_docs\":" + std::to_string(segment.deletes->num_deleted_docs) +
              ",\"opstamp\":" + std::to_string(segment.deletes->opstamp) + "}";
    } else {
      text += "null";
    }
    text += "}";
  }
  text += "],\"schema\":" + schema_json_ + ",\"opstamp\":" + std::to_string(opstamp_);
  if (payload_) text += ",\"payload\":" + json_quote(*payload_);
  return text + "}";
}

std::vector<std::string> IndexFixture::managed_files() const {
  std::vector<std::string> names;
  for (const SegmentFixture& segment : segments_) {
    // File names use `file_stem`, while meta.json carries `segment_id`; the two may differ in
    // form.
    for (const auto& [extension, body] : segment.bodies) names.push_back(segment.file_stem + extension);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void IndexFixture::write() const {
  // Files are replaced one by one, starting with meta.json, so the folder is complete only once
  // write() has returned.
  write_text("meta.json", meta_json());
  if (write_managed_list_) {
    std::string list = "[";
    const std::vector<std::string> names = managed_files();
    for (size_t i = 0; i < names.size(); ++i) list += (i > 0 ? "," : "") + json_quote(names[i]);
    write_text(".managed.json", list + "]\n");
  }
  for (const SegmentFixture& segment : segments_) {
    for (const auto& [extension, body] : segment.bodies) {
      write_file(segment.file_stem + extension, footer_bytes(body));
    }
  }
}

void IndexFixture::write_file(const std::string& name, std::span<const uint8_t> bytes) const {
  // Written beside the target and renamed over it, as a reader of the folder expects.
  const std::filesystem::path target = path() / name;
  // The prefix goes in front of the whole name, so `name` must be a bare file name without a
  // folder part.
  const std::filesystem::path temp = path() / (".fixture-" + name);
  {
    // The inner block closes the stream, and so flushes it, before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write fixture file " + name);
  }
  std::filesystem::rename(temp, target);
}

void IndexFixture::write_text(const std::string& name, std::string_view text) const {
  write_file(name, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void IndexFixture::remove_file(const std::string& name) const { std::filesystem::remove(path() / name); }

void IndexFixture::corrupt_file(const std::string& name, int64_t offset) const {
  std::ifstream in(path() / name, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int64_t size = static_cast<int64_t>(bytes.size());
  // In a 100-byte file, -1 means byte 99. A missing file reads as empty, so every offset is then
  // out of range and throws.
  const int64_t at = offset < 0 ? size + offset : offset;
  if (at < 0 || at >= size) throw std::out_of_range("corrupt_file offset outside " + name);
  bytes[static_cast<size_t>(at)] ^= 0xFF;
  write_file(name, bytes);
}

void IndexFixture::truncate_file(const std::string& name, uint64_t length) const {
  // Works in place, and a length beyond the current size extends the file with zero bytes.
  std::filesystem::resize_file(path() / name, length);
}

}  // namespace trovex::testing
