// The library search: one engine query over a corpus of the opened index (sermon titles, sermon
// paragraphs, Bible verses, or paragraphs and verses together), the 50 best hits with snippets and
// the count of all matches, filtered and ordered by how closely the query words stand together.
// The query's words are read by the body field's tokenizer (query_words.h). run_search holds the
// AppState lock only to take the opened index. Any thread; it blocks for the whole search.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "search/app_state.h"
#include "search/query_words.h"
#include "shell/shell.h"
#include "trovex-query-grammar/clause_kind.h"
#include "trovex/core/query.h"
#include "trovex/reader/searcher.h"
#include "trovex/schema/field.h"

namespace lumenark::search {

inline constexpr std::uint64_t kSearchLimit = 50;
inline constexpr std::size_t kSnippetFallbackChars = 200;
inline constexpr std::string_view kIndexNotInitialized = "Index not initialized";

enum class Corpus { kNone = 0, kSermonTitle, kSermonContent, kBible, kMixed };
Corpus corpus_of_mode(std::string_view mode);

struct SearchResult {
  std::string source;
  std::string title;
  std::string snippet;
  std::string id;
  std::optional<std::string> location;
  std::optional<std::string> sermon_code;
  std::string result_type;
  std::optional<std::string> paragraph_ref;
};

struct SearchResponse {
  std::vector<SearchResult> results;
  std::uint64_t total_count = 0;
};

// The answer's JSON text, written directly rather than built as a shell::Json first: a 50-hit
// answer is some 450 strings, each a node of its own in a value. Strings are written as
// shell::json_text writes them; `on_ill_formed` as for shell::append_json_string.
std::string search_response_text(const SearchResponse& response, shell::Json::error_handler_t on_ill_formed);

// The fields the search reads, looked up by name.
struct SearchFields {
  trovex::Field title{0}, body{0}, source{0}, id{0}, code{0}, location{0}, doc_type{0};
  std::optional<trovex::Field> title_raw, paragraph_ref;
};
// The first missing required field's text ("Field 'title' not found", ...).
Result<SearchFields> lookup_search_fields(const trovex::Schema& schema);

struct SearchRequest {
  std::string query;
  std::string mode;
  std::optional<std::string> search_type;
  std::optional<std::string> sermon_id;
  bool exact() const { return search_type && *search_type == "exact"; }
};

// The engine query of a request: the corpus filters, one Must group per query word, and the
// phrase (or title) clauses. kQueryTooLong for a query of too many words.
[[nodiscard]] Result<std::unique_ptr<trovex::Query>> build_library_query(const trovex::Index& index,
                                                                       const SearchFields& fields,
                                                                       const SearchRequest& request);
// The same of words already read.
std::unique_ptr<trovex::Query> build_library_query(const trovex::Index& index, const SearchFields& fields,
                                                   const SearchRequest& request, const QueryWords& words);

// The whole search on an opened searcher.
[[nodiscard]] Result<SearchResponse> search_with_searcher(const trovex::Searcher& searcher, const SearchRequest& request);
// The same, but none when the query gives no index word (nothing is searched then).
[[nodiscard]] Result<std::optional<SearchResponse>> search_with_searcher_if_words(const trovex::Searcher& searcher,
                                                                                  const SearchRequest& request);

// The search command's operation. "Index not initialized" while the state holds no index; the
// field texts; kQueryTooLong; the engine's error text.
[[nodiscard]] Result<SearchResponse> run_search(AppState& state, const std::string& query, const std::string& mode,
                                                const std::optional<std::string>& search_type,
                                                const std::optional<std::string>& sermon_id);
// A viewer's search: as run_search without a sermon id, but none when the query gives no index word.
[[nodiscard]] Result<std::optional<SearchResponse>> run_search_if_words(AppState& state, const std::string& query,
                                                                        const std::string& mode,
                                                                        const std::optional<std::string>& search_type);

// The first value of the field when it is text; empty otherwise.
std::string first_text_value(const trovex::PackedDocument& document, trovex::Field field);

}  // namespace lumenark::search
