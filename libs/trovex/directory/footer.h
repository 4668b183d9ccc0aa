// Footer: the version and body checksum that end every segment file (layout in footer_format.h).
// footer_extract() splits a file into its footer and body without copying; the serialising side
// is what the footer-appending writer writes. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "trovex-common/file_slice.h"
#include "trovex-common/version.h"
#include "trovex/directory/dir_result.h"

namespace trovex {

struct Footer {
  Version version;
  uint32_t crc = 0;
  friend bool operator==(const Footer&, const Footer&) = default;
};

// The footer and the body before it, both sharing the file's bytes. IoError when the file is too
// short (UnexpectedEof), the magic or the length is wrong, or the JSON does not read (InvalidData;
// UnexpectedEof when the JSON text ends early), with the texts the format check reports.
IoResult<std::pair<Footer, FileSlice>> footer_extract(const FileSlice& file);

// Whether this engine reads files whose footer names `version`'s index format (4 to 7).
bool footer_index_format_supported(const Version& version);

// The footer JSON, compact, keys in the fixed order.
std::string footer_to_json(const Footer& footer);
// The bytes that follow a body: JSON, its length, the magic.
std::vector<uint8_t> footer_serialize(const Footer& footer);

}  // namespace trovex
