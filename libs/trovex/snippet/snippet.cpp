/*
 * Turns a query into word weights, finds the passage of a text that scores highest under them, and
 * renders it as HTML. snippet_maker_new gathers the weights, and SnippetRun walks the tokens of a
 * text once, closing a fragment when the next token would not fit and keeping those that scored.
 * from_doc merely assembles the text and passes it to from_text, and the free functions create a
 * run for a single text. Offsets refer to the whole text until the best fragment is chosen, and
 * are then shifted to its start, as snippet_to_html expects.
 */
#include "trovex/snippet/snippet.h"

#include <algorithm>
#include <set>

#include "trovex-common/fatal.h"
#include "trovex-common/utf8.h"
#include "trovex/schema/schema.h"
#include "trovex/schema/term.h"
#include "trovex/tokenizer/unicode_text.h"

namespace trovex {
namespace {

struct SnippetCandidate {
  // Byte offsets into the whole text, as are the highlighted ranges.
  uint64_t start_offset = 0;
  uint64_t stop_offset = 0;
  float score = 0.0f;
  std::vector<HighlightRange> highlighted;
};

// Per code point, as the tokenizers lower-case; the common all-ASCII token takes the quick path.
void lowercase_into(std::string& out, std::string_view text) {
  out.assign(text);
  if (is_ascii(text)) {
    ascii_lowercase_in_place(out);
    return;
  }
  // Lower-casing can change a character's length in bytes, so the text is rebuilt rather than
  // edited in place. `text` must not be a view of `out`, which is overwritten while `text` is
  // still being read.
  out.clear();
  for (size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_utf8_at(text, i);
    append_lowercase(out, c.code_point);
    i += c.length;
  }
}

// ASCII without capitals: lowercase_into would copy it unchanged.
bool is_lowercase_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

// Higher score first; an unordered comparison is a tie, settled by the earlier offsets.
bool better_candidate(const SnippetCandidate& a, const SnippetCandidate& b) {
  if (a.score > b.score) return true;
  if (a.score < b.score) return false;
  return std::pair(a.start_offset, a.stop_offset) < std::pair(b.start_offset, b.stop_offset);
}

// Works byte by byte: the escaped characters are ASCII, and the bytes of a multi-byte UTF-8
// character are all 0x80 or above, so none is split.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#x27;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

}  // namespace

Result<SnippetMaker> snippet_maker_new(const Searcher& searcher, const Query& query, Field field) {
  return snippet_maker_new(searcher, query, field, [&](const Term& term) { return searcher.doc_freq(term); });
}

Result<SnippetMaker> snippet_maker_new(const Searcher& searcher, const Query& query, Field field,
                                       const SnippetDocFreq& doc_freq_of) {
  // A set, so a term repeated in the query is counted once and doc_freq is asked once for it.
  std::set<Term> terms;
  query.visit_terms([&](const Term& term, bool /*needs_positions*/) {
    // Terms of other fields are dropped before their type is looked at, so an invalid type code
    // there is not fatal.
    if (term.field() == field) terms.insert(term);
  });
  std::map<std::string, float> weights;
  for (const Term& term : terms) {
    const std::optional<TermType> type = term_type_from_code(term.type_code());
    if (!type.has_value()) fatal(kInvalidTermTypeCodeText);
    if (*type != TermType::Str) continue;
    const std::span<const uint8_t> payload = term.payload();
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (!is_valid_utf8(text)) continue;
    TROVEX_ASSIGN_OR_RETURN(const uint64_t doc_freq, doc_freq_of(term));
    // One is added after the conversion to float, so a huge count can't wrap to zero. A term in 3
    // documents weighs 0.25, one in a single document 0.5.
    if (doc_freq > 0) weights[std::string(text)] = 1.0f / (static_cast<float>(doc_freq) + 1.0f);
  }
  // Looked up even when no term got a weight, so an unsuitable field is an error for a query
  // without terms too.
  TROVEX_ASSIGN_OR_RETURN(TokenizerChain tokenizer,
                          tokenizer_for_field(searcher.schema(), searcher.index().tokenizers(), field));
  return SnippetMaker(std::move(tokenizer), std::move(weights), field);
}

Snippet snippet_from_text(const SnippetMaker& maker, std::string_view text) { return SnippetRun(maker).from_text(text); }

Snippet SnippetRun::from_text(std::string_view text, const SnippetTokenSink& on_token) {
  const SnippetMaker& maker = maker_;
  const std::map<std::string, float>& weights = maker.term_weights();
  // Without a weighted term no fragment can score: the text need not be read unless its tokens are.
  if (weights.empty() && !on_token) return Snippet{};
  std::unique_ptr<TokenCursor> cursor = tokenizer_.tokenize(text);
  // Starts at offset 0, not at the first token, so leading punctuation stays in the first
  // fragment.
  SnippetCandidate current;
  std::vector<SnippetCandidate> candidates;
  std::string& lowered = lowered_;
  while (const Token* token = cursor->next()) {
    if (on_token) on_token(*token);
    // Measured from the fragment's start to the token's end: with a limit of 150 and a start of 0,
    // a token ending at 150 stays and one ending at 160 opens the next fragment. A token longer
    // than the limit is not split. The subtraction is unsigned, so tokens must come in text order.
    if (token->offset_to - current.start_offset > maker.max_chars()) {
      if (current.score > 0.0f) candidates.push_back(std::move(current));
      current = SnippetCandidate{token->offset_from, token->offset_from, 0.0f, {}};
    }
    current.stop_offset = token->offset_to;
    // Most tokens are lower-case already (the field's tokenizer lower-cases): no copy for them.
    const std::string* key = &token->text;
    if (!is_lowercase_ascii(token->text)) {
      lowercase_into(lowered, token->text);
      key = &lowered;
    }
    // Tests the lower-cased key, whose length can differ from the token's own.
    if (!maker.may_weigh_length(key->size())) continue;
    if (auto weight = weights.find(*key); weight != weights.end()) {
      current.score += weight->second;
      current.highlighted.emplace_back(token->offset_from, token->offset_to);
    }
  }
  // No later token closes the last fragment, so it is added here.
  if (current.score > 0.0f) candidates.push_back(std::move(current));
  if (candidates.empty()) return Snippet{};

  const SnippetCandidate* best = &candidates.front();
  for (const SnippetCandidate& candidate : candidates) {
    if (better_candidate(candidate, *best)) best = &candidate;
  }
  Snippet snippet;
  // Ends at the last token, so punctuation after it is left out.
  snippet.fragment = std::string(text.substr(best->start_offset, best->stop_offset - best->start_offset));
  snippet.highlighted.reserve(best->highlighted.size());
  for (const auto& [start, stop] : best->highlighted) {
    // With a fragment starting at 151, a match at [201, 210) becomes [50, 59).
    snippet.highlighted.emplace_back(start - best->start_offset, stop - best->start_offset);
  }
  snippet.highlight_prefix = "<b>";
  snippet.highlight_postfix = "</b>";
  return snippet;
}

Snippet snippet_maker_from_doc(const SnippetMaker& maker, const PackedDocument& document) {
  return SnippetRun(maker).from_doc(document);
}

Snippet SnippetRun::from_doc(const PackedDocument& document, const SnippetTokenSink& on_token) {
  // One text value, the common case, is read where it lies: trimmed, it is the joined text.
  std::string_view single;
  size_t values = 0;
  joined_.clear();
  for (const PackedEntry& entry : document.entries) {
    if (entry.field != maker_.field().field_id()) continue;
    const ValueView value = packed_document_value_resolve(document, NodeRef{entry.node_type, entry.address});
    if (value.shape != ViewShape::Leaf || value.leaf != LeafKind::String) continue;
    if (++values == 1) {
      single = value.text;
      continue;
    }
    // The second value shows that joining is needed, so the first is copied now. "a" and "b" give
    // " a b", whose leading space is trimmed below.
    if (values == 2) {
      joined_ += ' ';
      joined_ += single;
    }
    joined_ += ' ';
    joined_ += value.text;
  }
  // The view into joined_ stays valid because from_text writes to lowered_, not to joined_.
  // Without any string value the text is empty, and so is the snippet.
  return from_text(trim_white_space(values > 1 ? std::string_view(joined_) : single), on_token);
}

std::string snippet_to_html(const Snippet& snippet) {
  std::vector<HighlightRange> sorted = snippet.highlighted;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<HighlightRange> merged;
  for (const HighlightRange& range : sorted) {
    if (!merged.empty() && range.first < merged.back().second) {
      // The maximum matters when one range lies inside another: [0, 10) followed by [2, 4) must
      // still end at 10.
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  const std::string_view fragment = snippet.fragment;
  std::string out;
  out.reserve(fragment.size() + merged.size() * 7);
  uint64_t pos = 0;
  for (auto [start, stop] : merged) {
    // Ranges come from the fragment's own tokens; clamping only keeps a hand-made one in bounds.
    start = std::clamp<uint64_t>(start, pos, fragment.size());
    // Clamped after `start`, which is its lower bound; in the other order the stop could fall
    // before the start.
    stop = std::clamp<uint64_t>(stop, start, fragment.size());
    append_escaped(out, fragment.substr(pos, start - pos));
    out += snippet.highlight_prefix;
    append_escaped(out, fragment.substr(start, stop - start));
    out += snippet.highlight_postfix;
    pos = stop;
  }
  append_escaped(out, fragment.substr(pos));
  return out;
}

}  // namespace trovex
