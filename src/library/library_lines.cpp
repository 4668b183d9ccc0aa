/*
 * Both readers turn their input into flat records of nine string slots, where an empty string
 * stands for an absent field. The Bible path is one pass over the lines, with the latest chapter
 * line as the only state carried from line to line. The sermon path goes from JSON text to a value
 * tree, then to typed structs, and builds records only once the whole file has the right shape.
 * Either path stops at its first error and returns that error in place of a partial list. The JSON
 * writer relies on the slot order alone to name the values.
 */
#include "library/library_lines.h"

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "trovex-common/json/json_record.h"
#include "trovex-common/json/json_value.h"
#include "trovex-common/utf8.h"
#include "trovex/tokenizer/unicode_text.h"

namespace lumenark::library {
namespace {

using trovex::JsonRecordField;
using trovex::JsonRecordShape;
using trovex::JsonStatus;
using trovex::JsonValue;
using trovex::builder::BuildError;

// These index LibraryDocument::values and must follow the order of kLibraryFields, because
// library_document_json pairs names and values by position. A swapped pair would compile and write
// text under the wrong name.
enum FieldSlot : size_t { kTitle, kTitleRaw, kBody, kSource, kId, kCode, kLocation, kDocType, kParagraphRef };

// Works on whole code points, not bytes, so a multi-byte letter is lowered as one character. The
// result may differ in byte length from the input, which is why it is appended to a new string.
std::string lowercase(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const trovex::DecodedChar c = trovex::decode_utf8_at(text, i);
    trovex::append_lowercase(out, c.code_point);
    i += c.length;
  }
  return out;
}

// An absent key and an explicit null both leave `text` or `ref` as nullopt, so later code cannot
// tell them apart.
struct Block {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> ref;
};

struct Sermon {
  std::string id, title, code, location;
  std::vector<Block> blocks;
};

JsonStatus read_optional_text(const JsonValue& value, std::optional<std::string>& into) {
  if (value.is_null()) return {};
  TROVEX_JSON_ASSIGN_OR_RETURN(into, trovex::json_read_string(value));
  return {};
}

// The callback receives the position of a key in `fields`, so the switch labels depend on that
// array's order; `ref` is position 3 and falls to the default case.
trovex::JsonResult<Block> read_block(const JsonValue& value) {
  static constexpr std::array<JsonRecordField, 4> fields = {
      {{"type", true, true}, {"text", false, true}, {"level", false, true}, {"ref", false, true}}};
  static constexpr JsonRecordShape shape{"struct ContentBlock", fields};
  Block block;
  TROVEX_JSON_RETURN_IF_ERROR(trovex::json_read_record(value, shape, [&](size_t field, const JsonValue& v) -> JsonStatus {
    switch (field) {
      case 0: {
        TROVEX_JSON_ASSIGN_OR_RETURN(block.type, trovex::json_read_string(v));
        return {};
      }
      case 1: return read_optional_text(v, block.text);
      case 2: return {};  // levels only shape the reading view
      default: return read_optional_text(v, block.ref);
    }
  }));
  return block;
}

trovex::JsonResult<Sermon> read_sermon(const JsonValue& value) {
  static constexpr std::array<JsonRecordField, 5> fields = {{{"id", true, true},
                                                             {"title", true, true},
                                                             {"sermonCode", true, true},
                                                             {"location", true, true},
                                                             {"content", true, true}}};
  static constexpr JsonRecordShape shape{"struct Message", fields};
  Sermon sermon;
  TROVEX_JSON_RETURN_IF_ERROR(trovex::json_read_record(value, shape, [&](size_t field, const JsonValue& v) -> JsonStatus {
    // The pointers stand in the same order as the first four entries of `fields`: position 1 is
    // "title" and lands in sermon.title. Position 4, the content, skips this branch. Reorder both
    // lists together.
    std::string* text[] = {&sermon.id, &sermon.title, &sermon.code, &sermon.location};
    if (field < 4) {
      TROVEX_JSON_ASSIGN_OR_RETURN(*text[field], trovex::json_read_string(v));
      return {};
    }
    // A null or an object is refused here, while an empty array passes and later yields a title
    // record alone.
    if (v.kind != trovex::JsonKind::Array) return trovex::json_invalid_type(v, "a sequence");
    for (const JsonValue& item : v.items) {
      TROVEX_JSON_ASSIGN_OR_RETURN(Block block, read_block(item));
      sermon.blocks.push_back(std::move(block));
    }
    return {};
  }));
  return sermon;
}

}  // namespace

BuildResult<std::vector<LibraryDocument>> bible_documents(std::string_view text) {
  std::vector<LibraryDocument> documents;
  std::string chapter;  // "John 3"
  size_t line_number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    // Without a final line break the last line ends at text.size(), and `start` then moves past
    // the end, which stops the loop. A final line break adds no extra empty line.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++line_number;
    // Done before the blank test, so a line holding only a carriage return still counts as blank.
    // Blank lines have already been counted, which keeps the reported numbers true to the input.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(' ') == std::string_view::npos) continue;
    const auto fail = [&](const std::string& what) {
      return BuildError{"line " + std::to_string(line_number) + ": " + what + ": " + std::string(line)};
    };
    if (line.front() != ' ') {
      // "Song of Solomon 2": the book, a space, the chapter number.
      const size_t space = line.rfind(' ');
      // The last space splits the line, so book names may hold spaces: in "Song of Solomon 2" it
      // is at 15 and the digits start at 16. The size test is needed for a line ending in a space,
      // where the digit search finds nothing to object to.
      if (space == std::string_view::npos || space == 0 ||
          line.find_first_not_of("0123456789", space + 1) != std::string_view::npos || space + 1 == line.size()) {
        return fail("not a chapter line");
      }
      chapter = std::string(line);
      continue;
    }
    const size_t number_start = line.find_first_not_of(' ');
    const size_t number_end = line.find_first_not_of("0123456789", number_start);
    // For "  16 For God" the digits run from 2 up to 4 and the text starts at 5. Equal positions
    // mean no digits at all; npos means that the line ends right after the number.
    if (number_end == number_start || number_end == std::string_view::npos || line[number_end] != ' ') {
      return fail("not a verse line");
    }
    if (chapter.empty()) return fail("a verse before the first chapter line");
    const std::string_view verse = trovex::trim_white_space(line.substr(number_end + 1));
    if (verse.empty()) return fail("a verse without text");
    LibraryDocument document;
    const std::string reference = chapter + ":" + std::string(line.substr(number_start, number_end - number_start));
    document.values[kTitle] = chapter;
    document.values[kBody] = std::string(verse);
    document.values[kSource] = "Bible";
    document.values[kId] = reference;
    document.values[kLocation] = reference;
    document.values[kDocType] = "content";
    documents.push_back(std::move(document));
  }
  // Reached by empty input, blank lines only, or chapter lines without a verse under them.
  if (documents.empty()) return BuildError{"the Bible text holds no verse"};
  return documents;
}

BuildResult<std::vector<LibraryDocument>> sermon_documents(std::string_view json, std::string_view file_stem) {
  trovex::JsonResult<JsonValue> parsed = trovex::json_parse(json);
  if (!parsed.ok()) return BuildError{parsed.error().display()};
  trovex::JsonResult<Sermon> read = read_sermon(parsed.value());
  if (!read.ok()) return BuildError{read.error().display()};
  const Sermon& sermon = read.value();
  if (sermon.id != file_stem) return BuildError{"the id " + sermon.id + " does not match the file name"};
  // Still needed after the comparison above, since an empty id equals an empty stem. Barring both
  // kinds of slash keeps the id a single path component.
  if (sermon.id.empty() || sermon.id.find_first_of("/\\") != std::string::npos) {
    return BuildError{"the id must be a non-empty file name"};
  }
  std::vector<LibraryDocument> documents;
  LibraryDocument title;
  title.values[kTitle] = sermon.title;
  title.values[kTitleRaw] = lowercase(sermon.title);
  title.values[kSource] = "Message";
  title.values[kId] = sermon.id;
  title.values[kCode] = sermon.id;
  title.values[kLocation] = sermon.location;
  title.values[kDocType] = "metadata";
  // Pushed as a copy, because `title` remains the template for every paragraph record below.
  documents.push_back(title);
  for (const Block& block : sermon.blocks) {
    if (block.type != "paragraph") continue;
    // One empty paragraph refuses the whole file instead of being skipped.
    if (!block.text || block.text->empty()) return BuildError{"a paragraph without text"};
    LibraryDocument paragraph = title;
    // The copied template carries the lower-cased title; clearing it leaves title_raw on the title
    // record only.
    paragraph.values[kTitleRaw].clear();
    paragraph.values[kBody] = *block.text;
    paragraph.values[kDocType] = "content";
    paragraph.values[kParagraphRef] = block.ref.value_or("");
    documents.push_back(std::move(paragraph));
  }
  return documents;
}

std::string library_document_json(const LibraryDocument& document) {
  // ordered_json keeps insertion order, so keys come out in kLibraryFields order instead of sorted
  // by name. dump() without an indent escapes line breaks inside strings, so the result stays on
  // one line.
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  for (size_t field = 0; field < document.values.size(); ++field) {
    if (!document.values[field].empty()) line[std::string(trovex::builder::kLibraryFields[field])] = document.values[field];
  }
  return line.dump();
}

}  // namespace lumenark::library
