/*
 * Reads and writes the record at the end of a segment file: JSON, then the JSON's length and a
 * magic number as little-endian words. footer_extract() works backwards from the end, checking
 * size, magic and length before it reads the JSON, and returns the body as a slice of the same
 * file. It hands back the stored crc without comparing it with the body, and it leaves the index
 * format to footer_index_format_supported(). footer_serialize() produces the same layout.
 */
#include "trovex/directory/footer.h"

#include <string_view>

#include "trovex-common/byte_reader.h"
#include "trovex/directory/decode_helpers.h"
#include "trovex/directory/footer_format.h"

namespace trovex {
namespace {

// json_read_record reports a field by its position in this table, so the order must match the
// slots array in read_version().
constexpr JsonRecordField kVersionFields[] = {
    {"major", true, true},
    {"minor", true, true},
    {"patch", true, true},
    {"index_format_version", true, true},
};
// The position counts here too: read_footer_json() takes index 0 as the version and the other one
// as the crc.
constexpr JsonRecordField kFooterFields[] = {
    {"version", true, true},
    {"crc", true, true},
};

JsonResult<Version> read_version(const JsonValue& value) {
  Version version;
  uint32_t* slots[] = {&version.major, &version.minor, &version.patch, &version.index_format_version};
  TROVEX_JSON_RETURN_IF_ERROR(json_read_record(value, {"struct Version", kVersionFields},
                                               [&](size_t index, const JsonValue& field) -> JsonStatus {
                                                 TROVEX_JSON_ASSIGN_OR_RETURN(*slots[index], json_read_u32(field));
                                                 return {};
                                               }));
  return version;
}

JsonResult<Footer> read_footer_json(std::string_view text) {
  TROVEX_JSON_ASSIGN_OR_RETURN(JsonValue root, json_parse(text));
  Footer footer;
  TROVEX_JSON_RETURN_IF_ERROR(json_read_record(root, {"struct Footer", kFooterFields},
                                               [&](size_t index, const JsonValue& field) -> JsonStatus {
                                                 if (index == 0) {
                                                   TROVEX_JSON_ASSIGN_OR_RETURN(footer.version, read_version(field));
                                                 } else {
                                                   TROVEX_JSON_ASSIGN_OR_RETURN(footer.crc, json_read_u32(field));
                                                 }
                                                 return {};
                                               }));
  return footer;
}

// Whether the parse stopped because the JSON text ran out before the value was complete.
bool ended_early(const JsonError& error, std::string_view text) {
  // Decided by the wording of the message, so a change to that phrase in the JSON parser would
  // turn UnexpectedEof into InvalidData. Blank text, including a JSON length of 0, counts as ended
  // early whatever the message says.
  if (error.message.find("end of input") != std::string::npos) return true;
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

IoResult<std::pair<Footer, FileSlice>> footer_extract(const FileSlice& file) {
  const uint64_t n = file.len();
  if (n < 4) {
    return IoError::custom(IoErrorKind::UnexpectedEof,
                           "File corrupted. The file is smaller than 4 bytes (len=" + std::to_string(n) + ").");
  }
  // Without this check the subtraction below would wrap around for a file shorter than the two
  // words.
  if (n < kFooterFixedBytes) return IoError::custom(IoErrorKind::UnexpectedEof, kUnexpectedEofText);

  Result<OwnedBytes> tail = file.read_range(n - kFooterFixedBytes, n);
  if (!tail.ok()) return io_error_of(tail.error());
  ByteReader tail_reader(std::move(tail).value());
  Result<uint32_t> json_len = tail_reader.read_u32_le();
  Result<uint32_t> magic = tail_reader.read_u32_le();
  if (!json_len.ok()) return io_error_of(json_len.error());
  if (!magic.ok()) return io_error_of(magic.error());

  // Tested before the length, because the length word means nothing in a file that does not end in
  // a footer.
  if (*magic != kFooterMagic) {
    return IoError::custom(IoErrorKind::InvalidData,
                           "Footer magic byte mismatch. File corrupted or index was created using old an trovex "
                           "version which is not supported anymore. Please use trovex 0.15 or above to recreate "
                           "the index.");
  }
  // Bounds the length before it is used, so a damaged word cannot cause a huge read.
  if (*json_len > kFooterMaxJsonBytes) {
    return IoError::custom(IoErrorKind::InvalidData,
                           "Footer seems invalid as it suggests a footer len of " + std::to_string(*json_len) +
                               ". File is corrupted, or the index was created with a different & old version of "
                               "trovex.");
  }
  const uint64_t footer_len = uint64_t{*json_len} + kFooterFixedBytes;
  // Keeps the next subtraction from wrapping. For example, 1,000 bytes with 92 bytes of JSON and 8
  // for the two words give a footer of 100 and a body of 900, so the JSON is read from 900 to 992.
  if (n < footer_len) {
    return IoError::custom(IoErrorKind::UnexpectedEof,
                           "File corrupted. The file is smaller than it's footer bytes (len=" +
                               std::to_string(footer_len) + ").");
  }
  const uint64_t body_len = n - footer_len;
  Result<OwnedBytes> json_bytes = file.read_range(body_len, n - kFooterFixedBytes);
  if (!json_bytes.ok()) return io_error_of(json_bytes.error());
  const std::string_view text(reinterpret_cast<const char*>(json_bytes->data()), json_bytes->len());
  JsonResult<Footer> footer = read_footer_json(text);
  if (!footer.ok()) {
    // Text that stops too soon is reported like a truncated file; other JSON errors, such as a
    // wrong type, count as invalid data.
    const IoErrorKind kind = ended_early(footer.error(), text) ? IoErrorKind::UnexpectedEof : IoErrorKind::InvalidData;
    return IoError::custom(kind, footer.error().display());
  }
  return std::make_pair(std::move(footer).value(), file.head(body_len));
}

bool footer_index_format_supported(const Version& version) {
  return version.index_format_version >= kOldestReadableIndexFormat &&
         version.index_format_version <= kNewestReadableIndexFormat;
}

std::string footer_to_json(const Footer& footer) {
  const Version& v = footer.version;
  // Every value is an unsigned integer, so nothing needs escaping.
  return "{\"version\":{\"major\":" + std::to_string(v.major) + ",\"minor\":" + std::to_string(v.minor) +
         ",\"patch\":" + std::to_string(v.patch) + ",\"index_format_version\":" +
         std::to_string(v.index_format_version) + "},\"crc\":" + std::to_string(footer.crc) + "}";
}

std::vector<uint8_t> footer_serialize(const Footer& footer) {
  const std::string json = footer_to_json(footer);
  std::vector<uint8_t> bytes(json.begin(), json.end());
  const uint32_t json_len = static_cast<uint32_t>(json.size());
  // The length goes before the magic, the order in which footer_extract() reads them.
  for (uint32_t word : {json_len, kFooterMagic}) {
    // Emits the low byte first whatever the machine's byte order: a length of 92 becomes 5C 00 00
    // 00.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(word >> shift));
  }
  return bytes;
}

}  // namespace trovex
