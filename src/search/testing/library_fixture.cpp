/*
 * Builds small search indexes on disk for tests. The three document makers fill a LibraryDoc, and
 * write_library_index turns lists of them into a schema and one segment per list, then copies the
 * finished index into the caller's folder. A field's position in the name list is its number
 * throughout, in the schema, the stored values and the terms. Tokenized fields are cut by the
 * engine's default chain, while the others are indexed as one whole term.
 */
#include "search/testing/library_fixture.h"

#include <cstdio>
#include <map>
#include <memory>

#include "trovex/tokenizer/tokenizer_manager.h"
#include "trovex/testing/installed_schema.h"
#include "trovex/testing/segment_writer.h"

namespace lumenark::search::testing {
namespace fs = std::filesystem;

LibraryDoc paragraph(std::string id, std::string code, std::string title, std::string body, std::string ref) {
  LibraryDoc doc;
  doc.title = title;
  doc.title_raw = title;
  doc.body = std::move(body);
  doc.source = "Message";
  doc.id = std::move(id);
  doc.code = std::move(code);
  doc.location = "Jeffersonville IN";
  doc.doc_type = "content";
  doc.paragraph_ref = std::move(ref);
  return doc;
}

LibraryDoc title_record(std::string id, std::string code, std::string title) {
  LibraryDoc doc = paragraph(std::move(id), std::move(code), std::move(title), "");
  doc.doc_type = "metadata";
  return doc;
}

// The location doubles as both titles, so it is copied into those before being moved into its own
// field. Code and paragraph_ref stay empty and therefore get no term.
LibraryDoc verse(std::string id, std::string location, std::string body) {
  LibraryDoc doc;
  doc.title = location;
  doc.title_raw = location;
  doc.body = std::move(body);
  doc.source = "Bible";
  doc.id = std::move(id);
  doc.location = std::move(location);
  doc.doc_type = "content";
  return doc;
}

std::vector<std::string> installed_field_names() {
  return {"title", "title_raw", "body", "source", "id", "code", "location", "doc_type", "paragraph_ref"};
}

std::vector<std::string> fixture_words(const std::string& text) {
  // The engine's own default chain, as the index builder cuts the installed library.
  trovex::TokenizerChain chain = trovex::TokenizerManager().get("default").value();
  std::vector<std::string> words;
  std::unique_ptr<trovex::TokenCursor> cursor = chain.tokenize(text);
  while (cursor->advance()) words.push_back(cursor->token().text);
  return words;
}

namespace {

// Answers a reference into `doc`, which must outlive it. A name that matches none of the tests
// gets paragraph_ref, so pass only the installed names.
const std::string& value_of(const LibraryDoc& doc, const std::string& name) {
  if (name == "title") return doc.title;
  if (name == "title_raw") return doc.title_raw;
  if (name == "body") return doc.body;
  if (name == "source") return doc.source;
  if (name == "id") return doc.id;
  if (name == "code") return doc.code;
  if (name == "location") return doc.location;
  if (name == "doc_type") return doc.doc_type;
  return doc.paragraph_ref;
}

// Decides both the schema entry and the way a value is indexed; the two must agree, so both ask
// here.
bool tokenized(const std::string& name) { return name == "title" || name == "body"; }

}  // namespace

void write_library_index(const fs::path& folder, const std::vector<std::vector<LibraryDoc>>& segments,
                         const std::vector<std::string>& field_names) {
  trovex::testing::IndexFixture fixture;
  std::string schema = "[";
  for (std::size_t f = 0; f < field_names.size(); ++f) {
    const bool words = tokenized(field_names[f]);
    schema += (f > 0 ? "," : "") + trovex::testing::installed_text_entry_json(
                                       field_names[f], words ? "position" : "basic", words ? "default" : "raw");
  }
  fixture.schema_json(schema + "]");
  for (std::size_t s = 0; s < segments.size(); ++s) {
    char id[33];
    // Pads to 32 hex digits, which with the terminator fills the 33 bytes. Segment 0 ends in
    // abc000 and segment 1 in abc001, so the ids differ.
    std::snprintf(id, sizeof(id), "%032zx", 0xabc000 + s);
    const auto& docs = segments[s];
    trovex::testing::WholeSegment segment(id, static_cast<uint32_t>(docs.size()));
    // Field number, then whole value, then the documents holding it. Documents are visited in
    // rising order, so each list comes out sorted and without repeats.
    std::map<uint32_t, std::map<std::string, std::vector<uint32_t>>> raw_terms;
    for (uint32_t f = 0; f < field_names.size(); ++f) {
      if (!tokenized(field_names[f])) segment.field_record(f, trovex::RecordLevel::Basic);
    }
    for (uint32_t d = 0; d < docs.size(); ++d) {
      std::vector<std::pair<uint32_t, std::string>> stored;
      for (uint32_t f = 0; f < field_names.size(); ++f) {
        const std::string& value = value_of(docs[d], field_names[f]);
        // Empty values are stored too, although they produce no term below.
        stored.emplace_back(f, value);
        if (tokenized(field_names[f])) {
          std::string joined;
          for (const std::string& word : fixture_words(value)) joined += (joined.empty() ? "" : " ") + word;
          segment.add_text(f, d, joined);
        } else if (!value.empty()) {
          raw_terms[f][value].push_back(d);
        }
      }
      segment.store_document(d, std::move(stored));
    }
    // Waits until every document has been seen, since a term is added together with its full
    // document list.
    for (auto& [field, terms] : raw_terms) {
      for (auto& [text, doc_list] : terms) segment.add_term(field, text, doc_list);
    }
    fixture.add_segment(segment.build());
  }
  fixture.write();
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(fixture.path())) {
    // Without an overwrite option an existing file of the same name makes the copy throw, so
    // `folder` must not already hold an index.
    fs::copy(entry.path(), folder / entry.path().filename(), fs::copy_options::recursive);
  }
}

}  // namespace lumenark::search::testing
