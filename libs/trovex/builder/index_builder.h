// The index builder: documents of the installed library schema (nine stored text fields, see
// trovex/testing/installed_schema.h), read from JSON lines, written as an index folder of N
// segments through the fixture writer, which lays the files down from the formats. Behind the
// lumenark-index-builder command line; the sample library beside the program is made with it.
// Single-threaded; the documents live in memory until the folder is written.
//
// Input: one JSON object per line whose members are field names of the schema with string values
// (null or a missing member is the empty text). A repeated or unknown member, another type, or a
// line that is no JSON object is refused with the line's number. Blank lines are skipped.
// Output: `title` and `body` are tokenized by their tokenizer ("default") with positions, the
// other fields are whole values ("raw"); empty values are neither indexed nor stored. Documents
// go to the segments in input order, in runs of nearly equal length. How the sample library maps
// Bible verses, sermon titles and sermon paragraphs onto these fields: src/library/library_lines.h.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "trovex-common/basic_result.h"

namespace trovex::builder {

inline constexpr size_t kLibraryFieldCount = 9;
// The schema's fields in Field order.
inline constexpr std::array<std::string_view, kLibraryFieldCount> kLibraryFields = {
    "title", "title_raw", "body", "source", "id", "code", "location", "doc_type", "paragraph_ref"};

struct LibraryDocument {
  std::array<std::string, kLibraryFieldCount> values;  // in kLibraryFields order; empty: none
};

struct BuildError {
  std::string message;
};
template <typename T>
using BuildResult = BasicResult<T, BuildError>;

// One line as a document; the error says what is wrong, without the line number.
BuildResult<LibraryDocument> parse_library_line(std::string_view line);

// Every document of the input. Errors: "line N: " and parse_library_line's text.
BuildResult<std::vector<LibraryDocument>> read_library_lines(std::istream& input);

// Writes the index into `folder` (created when absent; an existing folder must be empty) in
// min(segment_count, documents) segments, none for no documents. REQUIRES: segment_count >= 1.
// Errors: a folder that is not empty or not a folder, and file errors.
BuildResult<void> write_library_index(const std::vector<LibraryDocument>& documents, uint32_t segment_count,
                                      const std::filesystem::path& folder);

}  // namespace trovex::builder
