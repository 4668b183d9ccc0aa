// Test-only writer of small library indexes: documents with the installed index's nine text
// fields (or a chosen subset), written through the engine's fixture writers into a folder, plus
// sermon files and the resource folder layout the library commands look for. Single-threaded.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "trovex/testing/index_fixture.h"

namespace lumenark::search::testing {

struct LibraryDoc {
  std::string title, title_raw, body, source, id, code, location, doc_type, paragraph_ref;
};

// A sermon paragraph, a sermon's title record, a Bible verse.
LibraryDoc paragraph(std::string id, std::string code, std::string title, std::string body, std::string ref = "");
LibraryDoc title_record(std::string id, std::string code, std::string title);
LibraryDoc verse(std::string id, std::string location, std::string body);

// The nine field names in the installed order.
std::vector<std::string> installed_field_names();

// Writes an index of the documents into `folder` (created), one segment per list; only the named
// fields are in the schema, in the given order. `title` and `body` are tokenized as lower-cased
// words of letters and digits, the others are whole values.
void write_library_index(const std::filesystem::path& folder, const std::vector<std::vector<LibraryDoc>>& segments,
                         const std::vector<std::string>& field_names = installed_field_names());

// The words the engine's default tokenizer makes of a text.
std::vector<std::string> fixture_words(const std::string& text);

}  // namespace lumenark::search::testing
