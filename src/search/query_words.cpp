/*
 * Turns query text into index words by passing each white-space word through a field's tokenizer,
 * and reads stored text by the same route. read_query_words draws tokens from the reader under one
 * budget for the whole query, then walks the words backwards to limit the prefixes.
 */
#include "search/query_words.h"

#include <memory>

#include "search/query_text.h"
#include "trovex/schema/field_type.h"
#include "trovex/schema/schema.h"

namespace lumenark::search {

std::vector<std::string> QueryWords::terms() const {
  std::vector<std::string> out;
  for (const QueryWord& word : words) out.insert(out.end(), word.tokens.begin(), word.tokens.end());
  return out;
}

WordReader::WordReader(const trovex::Index& index, trovex::Field field) {
  auto chain = trovex::tokenizer_for_field(index.schema(), index.tokenizers(), field);
  // An early return leaves chain_ and the name empty; words() takes the empty chain_ as its sign
  // to use the plain split.
  if (!chain.ok()) return;
  chain_.emplace(std::move(chain).value());
  tokenizer_name_ = index.schema().get_field_entry(field).field_type.indexing_options()->tokenizer.name;
}

std::vector<std::string> WordReader::words(std::string_view text, std::size_t limit) {
  std::vector<std::string> out;
  if (limit == 0) return out;
  if (!chain_) {
    for (std::string& word : split_unicode_whitespace(alnum_or_space(text))) {
      if (out.size() == limit) break;
      out.push_back(lowercase_text(word));
    }
    return out;
  }
  // The limit is tested before advance(), so no token past it is pulled from the text.
  std::unique_ptr<trovex::TokenCursor> cursor = chain_->tokenize(text);
  while (out.size() < limit && cursor->advance()) out.push_back(cursor->token().text);
  return out;
}

Result<QueryWords> read_query_words(WordReader& reader, std::string_view query) {
  QueryWords read;
  read.ends_star = !query.empty() && query.back() == '*';
  std::size_t count = 0;
  // raw views a string of the temporary vector, which the range-for keeps alive; trimming stars
  // moves only the view.
  for (std::string_view raw : split_unicode_whitespace(query)) {
    const bool starred = !raw.empty() && raw.back() == '*';
    while (!raw.empty() && raw.back() == '*') raw.remove_suffix(1);
    QueryWord word;
    // One token past the budget is enough to refuse; a long word is never read to its end.
    word.tokens = reader.words(raw, kMaxQueryWords - count + 1);
    if (word.tokens.empty()) {
      // Stars alone leave no word and are skipped; anything else is a word no document holds.
      if (!raw.empty()) read.words_left_out = true;
      continue;
    }
    count += word.tokens.size();
    // With 30 tokens counted the limit above is 3, so a third token makes 33 and refuses. A later
    // turn starts with at most 32, so the subtraction cannot wrap.
    if (count > kMaxQueryWords) return fail(std::string(kQueryTooLong));
    word.whole = lowercase_text(raw);
    word.prefix = starred;
    read.words.push_back(std::move(word));
  }
  std::size_t prefixes = 0;
  // For "a* b* c* d* e*" the walk keeps e, d, c and b, and a is sought whole.
  for (auto it = read.words.rbegin(); it != read.words.rend(); ++it) {
    if (it->prefix && ++prefixes > kMaxPrefixWords) it->prefix = false;
  }
  return read;
}

}  // namespace lumenark::search
