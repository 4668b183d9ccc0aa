/*
 * Turns query and body text into comparable words and measures how closely the query words stand
 * together. A query is split at white space, stripped of its marks and lower-cased; a body first
 * has its punctuation blanked. The resulting span then orders hits, the tightest first.
 */
#include "search/query_text.h"

#include <algorithm>

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "base/utf8.h"
#include "trovex/tokenizer/unicode_text.h"

namespace lumenark::search {

std::string lowercase_text(std::string_view text) {
  if (trovex::is_ascii(text)) {
    std::string out(text);
    trovex::ascii_lowercase_in_place(out);
    return out;
  }
  // ICU lower-cases in context, so a capital sigma ending a word becomes ς. The root locale keeps
  // language rules such as the Turkish dotless i out.
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::vector<std::string> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded c = utf8::decode_at(text, i);
    if (utf8::is_white_space(c.code_point)) {
      if (in_word) words.emplace_back(text.substr(start, i - start));
      in_word = false;
    } else if (!in_word) {
      start = i;
      in_word = true;
    }
    i += c.length_bytes;
  }
  // A word that runs to the end has no white space after it to close it.
  if (in_word) words.emplace_back(text.substr(start));
  return words;
}

// "++Grace**" becomes "grace" and "**" disappears, so the result can be shorter than the input.
// Marks inside a word stay.
std::vector<std::string> clean_query_words(const std::vector<std::string>& words) {
  std::vector<std::string> cleaned;
  for (std::string_view word : words) {
    while (!word.empty() && word.front() == '+') word.remove_prefix(1);
    while (!word.empty() && word.back() == '*') word.remove_suffix(1);
    if (word.empty()) continue;
    cleaned.push_back(lowercase_text(word));
  }
  return cleaned;
}

std::vector<std::string> split_query_terms(std::string_view text) {
  return clean_query_words(split_unicode_whitespace(text));
}

std::string alnum_or_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded c = utf8::decode_at(text, i);
    if (trovex::is_alphanumeric(c.code_point)) {
      out.append(text.substr(i, c.length_bytes));
    } else {
      out.push_back(' ');
    }
    i += c.length_bytes;
  }
  return out;
}

std::int64_t word_position_score(const std::vector<std::string>& terms, std::string_view text) {
  if (terms.size() < 2) return 0;
  std::vector<std::string> words = split_unicode_whitespace(alnum_or_space(text));
  for (std::string& word : words) word = lowercase_text(word);
  return word_position_score(terms, words);
}

// Terms must already be lower-case and match in order, the last as a prefix. From each occurrence
// of the first term, the nearest next match is taken, which gives the shortest span for that
// start. Faith at word 0 and grace at 4 score 4.
std::int64_t word_position_score(const std::vector<std::string>& terms, std::span<const std::string> words) {
  if (terms.size() < 2) return 0;
  const std::size_t n = terms.size();
  std::int64_t best = kNoSpan;
  for (std::size_t o = 0; o < words.size(); ++o) {
    if (words[o] != terms[0]) continue;
    std::size_t p = o;
    bool placed = true;
    for (std::size_t k = 1; k < n && placed; ++k) {
      placed = false;
      for (std::size_t j = p + 1; j < words.size(); ++j) {
        const bool match = k + 1 == n ? words[j].rfind(terms[k], 0) == 0 : words[j] == terms[k];
        if (match) {
          p = j;
          placed = true;
          break;
        }
      }
    }
    if (placed) best = std::min(best, static_cast<std::int64_t>(p - o));
  }
  return best;
}

void sort_hits_by_span(std::vector<std::size_t>& indices, const std::vector<std::string>& terms,
                       const std::vector<std::string>& bodies) {
  // Each body's span once; the sort compares the cached values.
  std::vector<std::int64_t> spans(bodies.size(), kNoSpan);
  // Indices must lie within bodies. With fewer than two terms every span is 0, and the stable sort
  // leaves the order alone.
  for (std::size_t i : indices) spans[i] = word_position_score(terms, bodies[i]);
  std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) { return spans[a] < spans[b]; });
}

}  // namespace lumenark::search
