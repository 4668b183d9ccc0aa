// The snippet maker: for each hit of a search, the passage of one text field that best matches
// the query, cut at token boundaries into fragments of at most 150 bytes and scored by the rarity
// of the query terms they hold, rendered as HTML with the matched words in <b>..</b>. Made once per
// search, then read-only: any number of threads may make snippets with one maker at once (each
// run tokenizes with its own copy of the field's tokenizer).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trovex-common/result.h"
#include "trovex/core/query.h"
#include "trovex/reader/searcher.h"
#include "trovex/schema/document/packed_document.h"
#include "trovex/schema/field.h"
#include "trovex/tokenizer/token.h"
#include "trovex/tokenizer/tokenizer_manager.h"

namespace trovex {

// A byte range [start, stop).
using HighlightRange = std::pair<uint64_t, uint64_t>;

struct Snippet {
  std::string fragment;
  // Relative to the start of `fragment`, in token order.
  std::vector<HighlightRange> highlighted;
  // "<b>" and "</b>"; both empty for the empty snippet.
  std::string highlight_prefix;
  std::string highlight_postfix;
};

inline constexpr uint64_t kSnippetMaxChars = 150;

class SnippetMaker {
 public:
  // For tests and callers that know their weights: keys are lower-cased term texts.
  SnippetMaker(TokenizerChain tokenizer, std::map<std::string, float> term_weights, Field field,
               uint64_t max_chars = kSnippetMaxChars)
      : tokenizer_(std::move(tokenizer)), term_weights_(std::move(term_weights)), max_chars_(max_chars),
        field_(field) {
    for (const auto& [text, weight] : term_weights_) {
      if (text.size() < 64) key_lengths_ |= uint64_t{1} << text.size();
    }
  }

  const std::map<std::string, float>& term_weights() const { return term_weights_; }
  // False when no weighted term has `bytes` bytes: most tokens are then passed by without a lookup.
  bool may_weigh_length(uint64_t bytes) const { return bytes >= 64 || ((key_lengths_ >> bytes) & 1) != 0; }
  uint64_t max_chars() const { return max_chars_; }
  Field field() const { return field_; }
  // A fresh copy of the field's tokenizer.
  TokenizerChain tokenizer() const { return tokenizer_; }

 private:
  TokenizerChain tokenizer_;
  std::map<std::string, float> term_weights_;
  uint64_t max_chars_;
  Field field_;
  uint64_t key_lengths_ = 0;  // bit n: a weighted term of n bytes (below 64)
};

// The maker for `query`'s text terms of `field`: each term found in n > 0 documents of the searcher
// weighs 1 / (n + 1); terms of other fields, non-text terms, terms whose text is not UTF-8 and
// terms in no document get no weight. Fails with the searcher's doc_freq errors and with those of
// tokenizer_for_field (a field that is not text, has no indexing, or names an unknown tokenizer).
// A term with an invalid type byte is fatal ("The term has an invalid type code").
[[nodiscard]] Result<SnippetMaker> snippet_maker_new(const Searcher& searcher, const Query& query, Field field);

// A term's document count as Searcher::doc_freq answers it.
using SnippetDocFreq = std::function<Result<uint64_t>(const Term&)>;
// The same, with the counts read through `doc_freq` (for a caller that remembers them).
[[nodiscard]] Result<SnippetMaker> snippet_maker_new(const Searcher& searcher, const Query& query, Field field,
                                                     const SnippetDocFreq& doc_freq);

// The best fragment of `text`, or the empty snippet when no fragment holds a weighted term.
// Never fails.
Snippet snippet_from_text(const SnippetMaker& maker, std::string_view text);

// The snippet of the document's string values of the maker's field, joined by single spaces in
// stored order and trimmed of white space; other values are ignored. Offsets refer to that text.
Snippet snippet_maker_from_doc(const SnippetMaker& maker, const PackedDocument& document);

// Hears each token of the text a snippet is made of, in order.
using SnippetTokenSink = std::function<void(const Token&)>;

// One thread's snippets with one maker: the tokenizer copy and the text buffers are kept from one
// text to the next. Answers what snippet_from_text and snippet_maker_from_doc answer; a set
// `on_token` also hears every token the field's tokenizer makes of the text, so a caller that
// needs the words reads the text once. The maker must outlive the run.
class SnippetRun {
 public:
  explicit SnippetRun(const SnippetMaker& maker) : maker_(maker), tokenizer_(maker.tokenizer()) {}

  Snippet from_text(std::string_view text, const SnippetTokenSink& on_token = nullptr);
  Snippet from_doc(const PackedDocument& document, const SnippetTokenSink& on_token = nullptr);

 private:
  const SnippetMaker& maker_;
  TokenizerChain tokenizer_;
  std::string joined_;
  std::string lowered_;
};

// The fragment with `"`, `&`, `'`, `<` and `>` escaped and the highlighted ranges (sorted, exact
// duplicates dropped, overlapping ones merged; touching ones kept apart) wrapped in the prefix and
// postfix. The empty snippet gives the empty text.
std::string snippet_to_html(const Snippet& snippet);

}  // namespace trovex
