// The sample library's documents, as the index builder reads them: the King James Bible as
// Debian's bible-kjv prints it, and our sermon files (the `Message` form, resources/themessage).
// Pure functions; any thread.
//
// Mapping onto the nine index fields:
//   Bible verse        title "John 3" (book and chapter), body the verse text, source "Bible",
//                      id and location the reference "John 3:16", doc_type "content".
//   sermon title       one per sermon: title, title_raw the title lower-cased, source "Message",
//                      id and code the sermon's id, location the sermon's location,
//                      doc_type "metadata", no body.
//   sermon paragraph   one per "paragraph" block: body the block's text, paragraph_ref its `ref`
//                      (the paragraph's number in our files), and title, source, id, code and
//                      location as the sermon's title record; doc_type "content". Headings and
//                      other blocks are left out of the index.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "trovex/builder/index_builder.h"

namespace lumenark::library {

using trovex::builder::BuildResult;
using trovex::builder::LibraryDocument;

// The verses of `text`: chapter lines "Book N" and verse lines of spaces, the verse number, a
// space and the verse, one verse a line (bible -l with a wide line); blank lines skipped. Errors
// name the line that fits neither form.
BuildResult<std::vector<LibraryDocument>> bible_documents(std::string_view text);

// The title record and paragraph records of one sermon file. `file_stem` must equal its id.
// Errors: the JSON reader's text with its line and column, or what is wrong with the record.
BuildResult<std::vector<LibraryDocument>> sermon_documents(std::string_view json, std::string_view file_stem);

// One document as a JSON line of its non-empty fields (no line break).
std::string library_document_json(const LibraryDocument& document);

}  // namespace lumenark::library
