#include "search/library_search.h"

#include <algorithm>
#include <span>
#include <unordered_set>

#include "search/library_index.h"
#include "search/query_text.h"
#include "search/query_words.h"
#include "trovex-common/utf8.h"
#include "trovex/query/boolean_query.h"
#include "trovex/query/boosted_query.h"
#include "trovex/query/phrase_prefix_query.h"
#include "trovex/query/phrase_query.h"
#include "trovex/query/range_query.h"
#include "trovex/query/term_query.h"
#include "trovex/queryparser/query_parser.h"
#include "trovex/reader/searcher_provider.h"
#include "trovex/schema/document/packed_document.h"
#include "trovex/schema/field_type.h"
#include "trovex/schema/schema.h"
#include "trovex/schema/term.h"
#include "trovex/snippet/snippet.h"

namespace lumenark::search {
namespace {

using trovex::BooleanClause;
using trovex::BooleanQuery;
using trovex::ClauseKind;
using trovex::Field;
using trovex::Query;
using trovex::RecordLevel;
using trovex::Term;
using trovex::TermQuery;

struct CorpusShape {
  std::vector<Field> word_fields;
  std::string_view doc_type;
  std::optional<std::string_view> source;
  bool span_ordering = false;
};

CorpusShape corpus_shape(Corpus corpus, const SearchFields& fields) {
  switch (corpus) {
    case Corpus::kSermonTitle: return {{fields.title, fields.code}, "metadata", "Message", false};
    case Corpus::kSermonContent: return {{fields.body}, "content", "Message", true};
    case Corpus::kBible: return {{fields.body}, "content", "Bible", false};
    case Corpus::kNone:
    case Corpus::kMixed: break;
  }
  return {{fields.title, fields.body}, "content", std::nullopt, true};
}

std::unique_ptr<Query> term_query(Field field, std::string_view text, RecordLevel level) {
  return std::make_unique<TermQuery>(trovex::term_from_field_text(field, text), level);
}

// The prefix range of a starred word: from the word up to the word with its last character
// stepped once, or, where no next character exists, up to the word followed by U+FFFF.
std::unique_ptr<Query> prefix_range_query(Field field, const std::string& word) {
  std::size_t last = 0;
  for (std::size_t i = 0; i < word.size();) {
    last = i;
    i += trovex::decode_utf8_at(word, i).length;
  }
  const char32_t c = trovex::decode_utf8_at(word, last).code_point;
  const char32_t next = c + 1;
  trovex::BoundsRange<Term> bounds{{trovex::Bound<Term>::Kind::Included, trovex::term_from_field_text(field, word)},
                                   trovex::unbounded_term_bound()};
  if (next <= 0x10FFFF && !(next >= 0xD800 && next <= 0xDFFF)) {
    std::string upper = word.substr(0, last);
    trovex::append_utf8(upper, next);
    bounds.upper_bound = {trovex::Bound<Term>::Kind::Excluded, trovex::term_from_field_text(field, upper)};
  } else {
    std::string upper = word;
    trovex::append_utf8(upper, 0xFFFF);
    bounds.upper_bound = {trovex::Bound<Term>::Kind::Included, trovex::term_from_field_text(field, upper)};
  }
  auto range = trovex::range_query_new(std::move(bounds));
  // Both bounds are set, so the range is always made.
  return std::make_unique<trovex::RangeQuery>(std::move(range).value());
}

// How a per-word field takes a query word: as its index words when the field was cut by the same
// tokenizer as the body, else (a field of whole values such as `code`) as the whole lower-cased word.
struct WordField {
  Field field;
  bool tokens = false;
  bool positions = false;
};

std::vector<WordField> word_fields(const trovex::Schema& schema, const CorpusShape& shape,
                                   const std::string& body_tokenizer) {
  std::vector<WordField> out;
  for (Field field : shape.word_fields) {
    const trovex::TextFieldIndexing* indexing = schema.get_field_entry(field).field_type.indexing_options();
    WordField word_field{field};
    word_field.tokens = indexing != nullptr && !body_tokenizer.empty() && indexing->tokenizer.name == body_tokenizer;
    word_field.positions = indexing != nullptr && indexing->record == RecordLevel::WithFreqsAndPositions;
    out.push_back(word_field);
  }
  return out;
}

// The tokens of one word in one field: one term or prefix range, or the exact phrase of them (its
// last token a prefix when the word is starred).
std::unique_ptr<Query> word_tokens_query(Field field, const QueryWord& word) {
  if (word.tokens.size() == 1) {
    return word.prefix ? prefix_range_query(field, word.tokens[0])
                       : term_query(field, word.tokens[0], RecordLevel::WithFreqsAndPositions);
  }
  std::vector<trovex::PhraseTerm> terms;
  for (std::size_t i = 0; i < word.tokens.size(); ++i) {
    terms.push_back({i, trovex::term_from_field_text(field, word.tokens[i])});
  }
  // Two or more terms of one field: both constructors accept them.
  if (word.prefix) return std::make_unique<trovex::PhrasePrefixQuery>(trovex::phrase_prefix_query_new(std::move(terms)).value());
  return std::make_unique<trovex::PhraseQuery>(trovex::phrase_query_new(std::move(terms), 0).value());
}

void add_word_groups(std::vector<BooleanClause>& clauses, const std::vector<WordField>& fields, const QueryWords& words) {
  for (const QueryWord& word : words.words) {
    std::vector<BooleanClause> group;
    for (const WordField& field : fields) {
      std::unique_ptr<Query> query;
      if (field.tokens && (word.tokens.size() == 1 || field.positions)) {
        query = word_tokens_query(field.field, word);
      } else {
        query = word.prefix ? prefix_range_query(field.field, word.whole)
                            : term_query(field.field, word.whole, RecordLevel::WithFreqsAndPositions);
      }
      group.emplace_back(ClauseKind::Should, std::move(query));
    }
    if (!group.empty()) clauses.emplace_back(ClauseKind::Must, std::make_unique<BooleanQuery>(std::move(group)));
  }
}

// The first `limit` characters and "...", or the whole text when it is no longer.
std::string clipped_body(const std::string& body) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < kSnippetFallbackChars && i < body.size(); ++n) i += trovex::decode_utf8_at(body, i).length;
  if (i >= body.size()) return body;
  return body.substr(0, i) + "...";
}

// A word placed between double quotes for the parser: a backslash before every `"` and `\`, so the
// text stays one phrase whatever it holds.
std::string escape_for_phrase(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (char c : word) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string joined_phrase(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + escape_for_phrase(word);
  return text;
}

void add_phrase_clauses(std::vector<BooleanClause>& clauses, const trovex::Index& index, const SearchFields& fields,
                        const SearchRequest& request, const QueryWords& words) {
  const trovex::QueryParser parser = trovex::query_parser_for_index(index, {fields.body});
  const bool ends_star = words.ends_star;
  const std::vector<std::string> terms = words.terms();
  std::vector<std::string> phrase = terms;
  if (ends_star && phrase.size() >= 2) phrase.pop_back();
  if (!phrase.empty() && !(phrase.size() == 1 && ends_star)) {
    auto parsed = trovex::query_parser_parse(parser, "\"" + joined_phrase(phrase) + "\"~5");
    if (parsed.ok()) {
      clauses.emplace_back(request.exact() ? ClauseKind::Must : ClauseKind::Should,
                           std::make_unique<trovex::BoostedQuery>(std::move(parsed).value(), 2.0f));
    }
  }
  if (ends_star && terms.size() > 1) {
    auto parsed = trovex::query_parser_parse(parser, "\"" + joined_phrase(terms) + "\"~10");
    if (parsed.ok()) {
      clauses.emplace_back(ClauseKind::Should, std::make_unique<trovex::BoostedQuery>(std::move(parsed).value(), 5.0f));
    }
  }
}

// A phrase prefix over the whole lower-cased query in `title_raw`.
void add_title_clause(std::vector<BooleanClause>& clauses, const trovex::Index& index, Field title_raw,
                      const std::string& query) {
  const trovex::QueryParser parser = trovex::query_parser_for_index(index, {title_raw});
  auto parsed = trovex::query_parser_parse(parser, "\"" + escape_for_phrase(lowercase_text(query)) + "\"*^2.0");
  if (parsed.ok()) clauses.emplace_back(ClauseKind::Should, std::move(parsed).value());
}

}  // namespace

Corpus corpus_of_mode(std::string_view mode) {
  if (mode == "sermon-title") return Corpus::kSermonTitle;
  if (mode == "sermon-content") return Corpus::kSermonContent;
  if (mode == "bible") return Corpus::kBible;
  return Corpus::kMixed;
}

std::string search_response_text(const SearchResponse& response, shell::Json::error_handler_t on_ill_formed) {
  std::string out;
  // Room for the texts and the keys, so the answer grows once in most cases.
  const auto size_of = [](const std::optional<std::string>& value) { return value ? value->size() : 0; };
  std::size_t bytes = 64;
  for (const SearchResult& result : response.results) {
    bytes += 160 + result.source.size() + result.title.size() + result.snippet.size() + result.id.size() +
             result.result_type.size() + size_of(result.location) + size_of(result.sermon_code) +
             size_of(result.paragraph_ref);
  }
  out.reserve(bytes);
  const auto text = [&](std::string_view key, const std::string& value) {
    out += key;
    shell::append_json_string(out, value, on_ill_formed);
  };
  const auto optional_text = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) {
      text(key, *value);
    } else {
      out += key;
      out += "null";
    }
  };
  // Each result's keys in this order; a missing location, sermon code or paragraph is null.
  out += "{\"results\":[";
  for (std::size_t i = 0; i < response.results.size(); ++i) {
    const SearchResult& result = response.results[i];
    if (i > 0) out += ',';
    text("{\"source\":", result.source);
    text(",\"title\":", result.title);
    text(",\"snippet\":", result.snippet);
    text(",\"id\":", result.id);
    optional_text(",\"location\":", result.location);
    optional_text(",\"sermonCode\":", result.sermon_code);
    text(",\"resultType\":", result.result_type);
    optional_text(",\"paragraphRef\":", result.paragraph_ref);
    out += '}';
  }
  out += "],\"totalCount\":";
  out += std::to_string(response.total_count);
  out += '}';
  return out;
}

Result<SearchFields> lookup_search_fields(const trovex::Schema& schema) {
  SearchFields fields;
  struct Required {
    std::string_view name;
    Field* slot;
    std::string_view missing;
  };
  const Required required[] = {
      {"title", &fields.title, "Field 'title' not found"},
      {"body", &fields.body, "Field 'body' not found"},
      {"source", &fields.source, "Field 'source' not found"},
      {"id", &fields.id, "Field 'id' not found"},
      {"code", &fields.code, "Field 'code' not found"},
      {"location", &fields.location, "Field 'location' not found"},
      {"doc_type", &fields.doc_type, "Field 'doc_type' not found. Please re-index."},
  };
  for (const Required& field : required) {
    auto found = trovex::schema_get_field(schema, field.name);
    if (!found.ok()) return fail(std::string(field.missing));
    *field.slot = *found;
  }
  if (auto found = trovex::schema_get_field(schema, "title_raw"); found.ok()) fields.title_raw = *found;
  if (auto found = trovex::schema_get_field(schema, "paragraph_ref"); found.ok()) fields.paragraph_ref = *found;
  return fields;
}

std::string first_text_value(const trovex::PackedDocument& document, Field field) {
  auto ref = trovex::packed_document_first_value(document, field.field_id());
  if (!ref || ref->node_type != trovex::PackedValueType::String) return {};
  return std::string(trovex::packed_document_value_resolve(document, *ref).text);
}

namespace {

Result<QueryWords> read_request_words(const trovex::Index& index, const SearchFields& fields, const std::string& query) {
  WordReader reader(index, fields.body);
  return read_query_words(reader, query);
}

}  // namespace

Result<std::unique_ptr<Query>> build_library_query(const trovex::Index& index, const SearchFields& fields,
                                                   const SearchRequest& request) {
  LUMENARK_ASSIGN_OR_RETURN(const QueryWords words, read_request_words(index, fields, request.query));
  return build_library_query(index, fields, request, words);
}

std::unique_ptr<Query> build_library_query(const trovex::Index& index, const SearchFields& fields,
                                           const SearchRequest& request, const QueryWords& words) {
  const Corpus corpus = corpus_of_mode(request.mode);
  const CorpusShape shape = corpus_shape(corpus, fields);
  WordReader reader(index, fields.body);
  std::vector<BooleanClause> clauses;
  clauses.emplace_back(ClauseKind::Must, term_query(fields.doc_type, shape.doc_type, RecordLevel::WithFreqs));
  if (shape.source) clauses.emplace_back(ClauseKind::Must, term_query(fields.source, *shape.source, RecordLevel::WithFreqs));
  if (request.sermon_id && !request.sermon_id->empty()) {
    clauses.emplace_back(ClauseKind::Must, term_query(fields.code, *request.sermon_id, RecordLevel::WithFreqs));
  }
  add_word_groups(clauses, word_fields(index.schema(), shape, reader.tokenizer_name()), words);
  if (corpus != Corpus::kSermonTitle) add_phrase_clauses(clauses, index, fields, request, words);
  if (corpus == Corpus::kSermonTitle && fields.title_raw) add_title_clause(clauses, index, *fields.title_raw, request.query);
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

namespace {

// Whether the text the snippet maker reads of the document (its string values of the field,
// joined and trimmed) is `body`, its first value: one string value, without white space to trim.
bool body_is_whole_text(const trovex::PackedDocument& document, Field field, const std::string& body) {
  std::size_t values = 0;
  for (const trovex::PackedEntry& entry : document.entries) {
    if (entry.field != field.field_id()) continue;
    if (entry.node_type != trovex::PackedValueType::String || ++values > 1) return false;
  }
  return values == 1 && trovex::trim_white_space(body).size() == body.size();
}

// `doc_freqs`, when given, remembers the snippet maker's term counts from search to search.
Result<SearchResponse> search_words(const trovex::Searcher& searcher, const SearchRequest& request,
                                    const SearchFields& fields, const QueryWords& words, DocFreqMemo* doc_freqs) {
  // Each such word is a term no document holds, so nothing matches; only a query without any
  // word at all is the corpus filters alone.
  if (words.words.empty() && words.words_left_out) return SearchResponse{};
  const Corpus corpus = corpus_of_mode(request.mode);
  const CorpusShape shape = corpus_shape(corpus, fields);
  std::unique_ptr<Query> query = build_library_query(searcher.index(), fields, request, words);

  auto found = trovex::searcher_search_top_and_count(searcher, *query, trovex::TopScoreCollector(kSearchLimit),
                                                     trovex::MatchCounter{});
  if (!found.ok()) return fail(found.error().display());
  SearchResponse response;
  response.total_count = found->count;
  auto maker = doc_freqs == nullptr
                   ? trovex::snippet_maker_new(searcher, *query, fields.body)
                   : trovex::snippet_maker_new(searcher, *query, fields.body, [&](const trovex::Term& term) {
                       return doc_freqs->doc_freq(searcher, term);
                     });
  if (!maker.ok()) return fail(maker.error().display());

  // The hit's words are read as the query's were, so both sides match letter for letter.
  WordReader body_reader(searcher.index(), fields.body);
  const std::vector<std::string> terms = words.terms();
  const std::size_t n = terms.size();
  const bool filter = request.exact() && n >= 2;
  const bool order = n > 1 && shape.span_ordering;
  // Each result's span once, as its result is made; the filter and the ordering share it.
  std::vector<std::int64_t> spans;
  // The words of a body that the snippet run read: the snippet maker tokenizes with the body's
  // own tokenizer, so for a document whose text is its one body value they are the words
  // body_reader would read, and the body is read once. Reused from hit to hit.
  std::vector<std::string> body_words;
  std::size_t body_word_count = 0;
  // The span compares a word with the terms only (each but the last equal, the last a prefix), so
  // a word that is none of them is kept empty, which no term equals or begins: no copy for most.
  const bool blank_others =
      n > 0 && std::none_of(terms.begin(), terms.end(), [](const std::string& t) { return t.empty(); });
  const auto may_place = [&](const std::string& word) {
    if (!blank_others) return true;
    for (std::size_t k = 0; k + 1 < n; ++k) {
      if (word == terms[k]) return true;
    }
    return word.starts_with(terms[n - 1]);
  };
  const trovex::SnippetTokenSink keep_word = [&](const trovex::Token& token) {
    if (body_word_count == body_words.size()) body_words.emplace_back();
    std::string& kept = body_words[body_word_count++];
    if (may_place(token.text)) {
      kept.assign(token.text);
    } else {
      kept.clear();
    }
  };
  trovex::SnippetRun snippets(*maker);
  std::unordered_set<std::string> seen_ids;
  for (const trovex::Hit& hit : found->hits) {
    auto document = trovex::searcher_doc(searcher, hit.doc);
    if (!document.ok()) return fail(document.error().display());
    SearchResult result;
    result.source = first_text_value(*document, fields.source);
    result.id = first_text_value(*document, fields.id);
    if (corpus == Corpus::kSermonTitle && !seen_ids.insert(result.id).second) continue;
    std::string body = first_text_value(*document, fields.body);
    bool words_read = false;
    if (corpus == Corpus::kSermonTitle) {
      result.snippet.clear();
    } else if (result.source == "Bible") {
      result.snippet = body;
    } else {
      words_read = (filter || order) && body_is_whole_text(*document, fields.body, body);
      body_word_count = 0;
      std::string html = trovex::snippet_to_html(snippets.from_doc(*document, words_read ? keep_word : nullptr));
      result.snippet = html.empty() ? clipped_body(body) : std::move(html);
    }
    if (filter || order) {
      spans.push_back(words_read ? word_position_score(terms, std::span<const std::string>(body_words.data(), body_word_count))
                                 : word_position_score(terms, body_reader.words(body)));
    }
    result.result_type = result.source == "Bible"                ? "bible"
                         : corpus == Corpus::kSermonTitle ? "sermon-title"
                                                                 : "sermon-content";
    result.title = first_text_value(*document, fields.title);
    result.sermon_code = first_text_value(*document, fields.code);
    result.location = first_text_value(*document, fields.location);
    if (fields.paragraph_ref) {
      std::string ref = first_text_value(*document, *fields.paragraph_ref);
      if (!ref.empty()) result.paragraph_ref = std::move(ref);
    }
    response.results.push_back(std::move(result));
  }

  if (!filter && !order) return response;
  if (filter) {
    const std::int64_t limit = 2 * static_cast<std::int64_t>(n) - 2;
    std::vector<SearchResult> kept;
    std::vector<std::int64_t> kept_spans;
    for (std::size_t i = 0; i < response.results.size(); ++i) {
      if (spans[i] <= limit) {
        kept.push_back(std::move(response.results[i]));
        kept_spans.push_back(spans[i]);
      }
    }
    response.results = std::move(kept);
    spans = std::move(kept_spans);
  }
  if (order) {
    std::vector<std::size_t> indices(response.results.size());
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    std::stable_sort(indices.begin(), indices.end(), [&](std::size_t x, std::size_t y) { return spans[x] < spans[y]; });
    response.results = reorder_results(indices, std::move(response.results));
  }
  return response;
}

Result<SearchResponse> search_searcher(const trovex::Searcher& searcher, const SearchRequest& request,
                                       DocFreqMemo* doc_freqs) {
  LUMENARK_ASSIGN_OR_RETURN(const SearchFields fields, lookup_search_fields(searcher.schema()));
  LUMENARK_ASSIGN_OR_RETURN(const QueryWords words, read_request_words(searcher.index(), fields, request.query));
  return search_words(searcher, request, fields, words, doc_freqs);
}

Result<std::optional<SearchResponse>> search_searcher_if_words(const trovex::Searcher& searcher,
                                                               const SearchRequest& request, DocFreqMemo* doc_freqs) {
  LUMENARK_ASSIGN_OR_RETURN(const SearchFields fields, lookup_search_fields(searcher.schema()));
  LUMENARK_ASSIGN_OR_RETURN(const QueryWords words, read_request_words(searcher.index(), fields, request.query));
  if (words.words.empty()) return std::optional<SearchResponse>();
  LUMENARK_ASSIGN_OR_RETURN(SearchResponse response, search_words(searcher, request, fields, words, doc_freqs));
  return std::optional<SearchResponse>(std::move(response));
}

}  // namespace

Result<SearchResponse> search_with_searcher(const trovex::Searcher& searcher, const SearchRequest& request) {
  return search_searcher(searcher, request, nullptr);
}

Result<std::optional<SearchResponse>> search_with_searcher_if_words(const trovex::Searcher& searcher,
                                                                    const SearchRequest& request) {
  return search_searcher_if_words(searcher, request, nullptr);
}

namespace {

// The opened index, taken under the lock; the search itself runs without it, so a long search
// never holds up another one or a load. The shared pointer keeps a replaced or dropped index open
// until the searches holding it have ended.
std::shared_ptr<LoadedIndex> take_index(AppState& state) {
  std::lock_guard<std::mutex> lock(state.mu);
  return state.index;
}

}  // namespace

Result<SearchResponse> run_search(AppState& state, const std::string& query, const std::string& mode,
                                  const std::optional<std::string>& search_type,
                                  const std::optional<std::string>& sermon_id) {
  const std::shared_ptr<LoadedIndex> index = take_index(state);
  if (!index) return fail(std::string(kIndexNotInitialized));
  if (!index->provider.ok()) return fail(index->provider.error().display());
  const trovex::Searcher searcher = trovex::searcher_provider_current(*index->provider);
  return search_searcher(searcher, SearchRequest{query, mode, search_type, sermon_id}, &index->doc_freqs);
}

Result<std::optional<SearchResponse>> run_search_if_words(AppState& state, const std::string& query,
                                                          const std::string& mode,
                                                          const std::optional<std::string>& search_type) {
  const std::shared_ptr<LoadedIndex> index = take_index(state);
  if (!index) return fail(std::string(kIndexNotInitialized));
  if (!index->provider.ok()) return fail(index->provider.error().display());
  const trovex::Searcher searcher = trovex::searcher_provider_current(*index->provider);
  return search_searcher_if_words(searcher, SearchRequest{query, mode, search_type, std::nullopt}, &index->doc_freqs);
}

}  // namespace lumenark::search
