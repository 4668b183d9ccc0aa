// Text helpers of the library search: splitting and cleaning the operator's query words, and the
// span of the query words in a hit's text that the exact-mode filter and the ordering use.
// Lower-casing here maps whole texts (so a final sigma becomes U+03C2), unlike the tokenizer's
// per-code-point mapping; the search itself compares words read by the tokenizer on both sides
// (query_words.h) and uses these texts only for whole values and the title phrase.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumenark::search {

inline constexpr std::int64_t kNoSpan = std::numeric_limits<std::int64_t>::max();

// The Unicode lower-case mapping of the whole text, with its context rules.
std::string lowercase_text(std::string_view text);
// The text split at runs of Unicode white space; no empty words.
std::vector<std::string> split_unicode_whitespace(std::string_view text);

// Each word without its leading "+"s, then its trailing "*"s, lower-cased; empty words dropped.
std::vector<std::string> clean_query_words(const std::vector<std::string>& words);
// clean_query_words of the text split at white space.
std::vector<std::string> split_query_terms(std::string_view text);
// Every character that is neither alphabetic nor numeric replaced by one space.
std::string alnum_or_space(std::string_view text);

// The fewest positions between an occurrence of terms[0] and the in-order occurrences of the
// other terms (the last one matched as a prefix) in the text's words; 0 for fewer than two terms,
// kNoSpan when there is no such occurrence.
std::int64_t word_position_score(const std::vector<std::string>& terms, std::string_view text);
// The same over words already read (the search reads them with the body's tokenizer).
std::int64_t word_position_score(const std::vector<std::string>& terms, std::span<const std::string> words);
inline std::int64_t word_position_score(const std::vector<std::string>& terms, const std::vector<std::string>& words) {
  return word_position_score(terms, std::span<const std::string>(words));
}

// Stable ascending sort of hit indices by the span of their bodies.
void sort_hits_by_span(std::vector<std::size_t>& indices, const std::vector<std::string>& terms,
                       const std::vector<std::string>& bodies);

template <typename T>
std::vector<T> reorder_results(const std::vector<std::size_t>& indices, std::vector<T> results) {
  std::vector<T> out;
  out.reserve(indices.size());
  for (std::size_t i : indices) out.push_back(std::move(results[i]));
  return out;
}

}  // namespace lumenark::search
